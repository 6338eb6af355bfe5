// The console state machine, driven byte by byte without sockets.
#include "sim/vexor/console_session.h"

#include <gtest/gtest.h>
#include <md5.h>

namespace vexorsim {
namespace {

class Console : public ::testing::Test {
protected:
    // Builds a fresh device and a console session on top of it. Calling it again replaces both, so
    // a test can run several scenarios and no login or upload state carries over. The 700 ms delay
    // and the 250 ms flash time are the values that the delay and upload tests check for.
    void start(const char* password = "", Faults faults = {}) {
        ServerSettings s;
        s.address = Ipv4{{127, 0, 0, 5}};
        s.model = 0x311;
        s.password = password;
        s.faults = faults;
        s.delayMs = 700;
        s.flashMs = 250;
        device.emplace(s);
        // The session is emplaced after the device because it is built from the device that was
        // just made.
        session.emplace(*device);
    }

    // One call can produce no answer (silent fault), one answer, or several (one burst carrying
    // several commands). So callers check the size before they index.
    std::vector<Answer> send(const Bytes& bytes) {
        std::vector<Answer> answers;
        session->onInput(bytes, answers);
        return answers;
    }

    // Challenge and login with the password; returns the login answer.
    Answer login(const std::string& password) {
        // The challenge answer is six bytes, and bytes 2 to 5 are the challenge. The login request
        // is opcode 0 followed by the 16-byte MD5 of the password and then those four challenge
        // bytes. Answer 00 01 accepts the login and 00 00 refuses it.
        const auto challenge = send({0x14});
        EXPECT_EQ(challenge.size(), 1u);
        EXPECT_EQ(challenge.at(0).bytes.size(), 6u);
        EXPECT_EQ(challenge.at(0).bytes[1], 0x04);
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
        MD5Update(&ctx, challenge[0].bytes.data() + 2, 4);
        Bytes request(17, 0);
        MD5Final(request.data() + 1, &ctx);
        // Kept so that a test can replay the exact login bytes without a new challenge.
        lastLogin = request;
        const auto answers = send(request);
        EXPECT_EQ(answers.size(), 1u);
        return answers.at(0);
    }

    // Opcode 0x0D followed by the image size as 32-bit little-endian. For example, 5000 = 0x1388
    // gives 0D 88 13 00 00.
    static Bytes downloadRequest(std::uint32_t n) {
        return {0x0D, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    }

    // Sends the image in 2048-byte blocks; returns every answer that came.
    std::vector<Answer> upload(const Bytes& image) {
        std::vector<Answer> all = send(downloadRequest(static_cast<std::uint32_t>(image.size())));
        // Only the go-ahead 0D 00 lets image bytes follow. A refused request, such as 0D FC for a
        // 20-byte image, returns its single answer and sends nothing more.
        if (all.empty() || all[0].bytes != Bytes{0x0D, 0x00}) return all;
        // The last block is cut short by std::min. For example, 5000 bytes go as 2048, 2048 and
        // 904.
        for (std::size_t at = 0; at < image.size(); at += 2048) {
            const auto more = send(Bytes(
                image.begin() + static_cast<std::ptrdiff_t>(at),
                image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + 2048))));
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    std::optional<Device> device;
    std::optional<ConsoleSession> session;
    Bytes lastLogin;
};

TEST_F(Console, LoginNeedsTheDigestOfPasswordAndChallenge) {
    start("secret");
    EXPECT_EQ(login("wrong").bytes, (Bytes{0x00, 0x00}));
    EXPECT_EQ(login("secret").bytes, (Bytes{0x00, 0x01}));

    // With the default empty password, the digest covers the four challenge bytes alone.
    start();  // no password: the digest of the challenge alone
    EXPECT_EQ(login("").bytes, (Bytes{0x00, 0x01}));
}

TEST_F(Console, ADigestIsGoodForOneChallengeOnly) {
    start("secret");
    ASSERT_EQ(login("secret").bytes, (Bytes{0x00, 0x01}));
    EXPECT_EQ(send(lastLogin).at(0).bytes, (Bytes{0x00, 0x00}));  // replayed without a challenge
    // The refused replay also ends the earlier good login, so a read is refused afterwards.
    EXPECT_EQ(send({0x08}).at(0).bytes, (Bytes{0x08, 0x00}));     // and the login is gone
}

TEST_F(Console, CommandsBeforeLoginAreRefused) {
    start("secret");
    // The write header carries its length little-endian, unlike the big-endian length in the read
    // answer.
    Bytes write{0x09, 0x73, 0x04};  // 1139 bytes, little-endian
    write.resize(3 + 1139, 0);
    const struct {
        Bytes request;
        Bytes answer;
    } cases[] = {{{0x08}, {0x08, 0x00}},
                 {write, {0x09, 0x00}},
                 {{0x0C}, {0x0C, 0x00}},
                 {{0x02, 0x00}, {0x02, 0x00}},
                 {downloadRequest(5000), {0x0D, 0xFF}}};
    for (const auto& c : cases) {
        const auto answers = send(c.request);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].bytes, c.answer);
        EXPECT_EQ(answers[0].after, After::Nothing);
    }
    // None of the refused commands may have touched the record, so it still equals a freshly built
    // initial record.
    EXPECT_EQ(device->record(), makeInitialRecord(0x311, 0x02030000,
                                                  {"VX-B1-12345", "secret", Ipv4{{127, 0, 0, 5}},
                                                   Ipv4{{255, 255, 255, 0}}, Ipv4{}}));
}

TEST_F(Console, ReadAnnouncesTheRecordBigEndian) {
    start();
    login("");
    const auto answers = send({0x08});
    ASSERT_EQ(answers.size(), 1u);
    const Bytes& a = answers[0].bytes;
    ASSERT_EQ(a.size(), 3u + 1139u);
    EXPECT_EQ(a[0], 0x08);
    EXPECT_EQ(a[1], 0x04);  // 1139 = 0x0473
    EXPECT_EQ(a[2], 0x73);
    EXPECT_EQ(Bytes(a.begin() + 3, a.end()), device->record());
}

TEST_F(Console, WriteCommitRestartInPiecesAndInOneBurst) {
    // The same stream is fed one byte per call and then all at once. The session must give the
    // same three answers whichever way the input is split.
    for (bool oneBurst : {false, true}) {
        start();
        login("");
        Bytes record = device->record();
        // Offset 0x005 starts the name field in this layout, so the change is visible in the
        // committed record.
        record[0x005] = 'Z';
        Bytes stream{0x09, 0x73, 0x04};
        stream.insert(stream.end(), record.begin(), record.end());
        // The stream continues with commit (0x0C), then restart (02 00). Only the restart answer
        // asks the caller to restart.
        stream.insert(stream.end(), {0x0C, 0x02, 0x00});
        std::vector<Answer> answers;
        if (oneBurst) {
            answers = send(stream);
        } else {
            for (std::uint8_t b : stream) {
                auto more = send({b});
                answers.insert(answers.end(), more.begin(), more.end());
            }
        }
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers[0].bytes, (Bytes{0x09, 0x01}));
        EXPECT_EQ(answers[1].bytes, (Bytes{0x0C, 0x01}));
        EXPECT_EQ(answers[2].bytes, (Bytes{0x02, 0x01}));
        EXPECT_EQ(answers[2].after, After::Restart);
        EXPECT_EQ(device->record(), record);
    }
}

TEST_F(Console, WriteOfTheWrongSizeIsRefused) {
    start();
    login("");
    Bytes shortWrite{0x09, 0x10, 0x00};
    shortWrite.resize(3 + 16, 0);
    // This layout is 1139 bytes, so a 16-byte write is refused even after login.
    EXPECT_EQ(send(shortWrite).at(0).bytes, (Bytes{0x09, 0x00}));
}

TEST_F(Console, ValidImageIsWrittenAndTheServerRestartsIntoIt) {
    start();
    login("");
    const auto answers = upload(makeFirmwareImage(0x311, 0x02040000, 5000));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].bytes, (Bytes{0x0D, 0x00}));
    EXPECT_EQ(answers[1].bytes, (Bytes{0x0D, 0x01}));
    // The written verdict carries the flash time as its delay.
    EXPECT_EQ(answers[1].delayMs, 250);  // the flash time
    EXPECT_EQ(answers[1].after, After::Restart);
    // The image only becomes pending. The running firmware changes at restart, not when the image
    // is written.
    EXPECT_EQ(device->pendingFirmware(), 0x02040000u);
    EXPECT_EQ(device->firmware(), 0x02030000u);
}

TEST_F(Console, ImageAndRequestInOneSend) {
    start();
    login("");
    const Bytes image = makeFirmwareImage(0x311, 0x02050000, 300);
    Bytes stream = downloadRequest(300);
    stream.insert(stream.end(), image.begin(), image.end());
    stream.push_back(0x0C);  // a command behind the image is still understood
    const auto answers = send(stream);
    ASSERT_EQ(answers.size(), 3u);
    // The go-ahead comes first and is not checked. The 0x0C placed right after the last image byte
    // is parsed as a new command.
    EXPECT_EQ(answers[1].bytes, (Bytes{0x0D, 0x01}));
    EXPECT_EQ(answers[2].bytes, (Bytes{0x0C, 0x01}));
}

TEST_F(Console, BadImagesGetTheirVerdictsAndChangeNothing) {
    start();
    login("");
    Bytes corrupt = makeFirmwareImage(0x311, 0x02040000, 5000);
    corrupt[4000] ^= 0xFF;
    const struct {
        Bytes image;
        std::vector<Bytes> answers;
    } cases[] = {
        {corrupt, {{0x0D, 0x00}, {0x0D, 0xFE}}},
        {makeFirmwareImage(0x303, 0x01250000, 5000), {{0x0D, 0x00}, {0x0D, 0xFC}}},
        {Bytes(20, 0), {{0x0D, 0xFC}}},
    };
    for (const auto& c : cases) {
        const auto answers = upload(c.image);
        ASSERT_EQ(answers.size(), c.answers.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].bytes, c.answers[i]);
            EXPECT_EQ(answers[i].after, After::Nothing);
        }
    }
    // 1024001 is one byte over the largest size accepted, so the request is refused before any
    // image byte.
    EXPECT_EQ(send(downloadRequest(1024001)).at(0).bytes, (Bytes{0x0D, 0xFE}));
    EXPECT_FALSE(device->pendingFirmware());
    // After all of these refusals the session is still in step: it parses 0x0C as a command, not
    // as image data.
    EXPECT_EQ(send({0x0C}).at(0).bytes, (Bytes{0x0C, 0x01}));  // the stream stayed in step
}

TEST_F(Console, ForcedVerdicts) {
    const Bytes image = makeFirmwareImage(0x311, 0x02040000, 3000);
    const struct {
        const char* fault;
        std::vector<Bytes> answers;
    } cases[] = {
        {"fw-first-fc", {{0x0D, 0xFC}}},
        {"fw-first-fd", {{0x0D, 0xFD}}},
        {"fw-first-01", {{0x0D, 0x01}}},
        {"fw-final-00", {{0x0D, 0x00}, {0x0D, 0x00}}},
        {"fw-final-fd", {{0x0D, 0x00}, {0x0D, 0xFD}}},
        {"fw-final-ff", {{0x0D, 0x00}, {0x0D, 0xFF}}},
        {"fw-no-final", {{0x0D, 0x00}}},
    };
    for (const auto& c : cases) {
        Faults faults;
        ASSERT_TRUE(parseFault(c.fault, faults));
        start("", faults);
        login("");
        const auto answers = upload(image);
        ASSERT_EQ(answers.size(), c.answers.size()) << c.fault;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].bytes, c.answers[i]) << c.fault;
        }
        // Whatever verdict is forced, no image becomes pending.
        EXPECT_FALSE(device->pendingFirmware()) << c.fault;
    }
}

TEST_F(Console, StallStopsReadingHalfWayThroughTheImage) {
    Faults faults;
    faults.stall = true;
    start("", faults);
    login("");
    // The 10000-byte image goes in five blocks. With the stall, only the go-ahead answer comes
    // back and the session stops reading.
    const auto answers = upload(makeFirmwareImage(0x311, 0x02040000, 10000));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(session->reading());
}

TEST_F(Console, RefusedLoginRefusedRestartDelayAndCutAnswers) {
    Faults refuse;
    refuse.refuseLogin = true;
    start("", refuse);
    EXPECT_EQ(login("").bytes, (Bytes{0x00, 0x00}));

    // A refused restart answers 02 00 and asks the caller for nothing.
    Faults noRestart;
    noRestart.restartRefused = true;
    start("", noRestart);
    login("");
    const auto restart = send({0x02, 0x00});
    EXPECT_EQ(restart.at(0).bytes, (Bytes{0x02, 0x00}));
    EXPECT_EQ(restart.at(0).after, After::Nothing);

    Faults slow;
    slow.delay = true;
    start("", slow);
    EXPECT_EQ(send({0x14}).at(0).delayMs, 700);

    Faults cut;
    cut.closeMidAnswer = true;
    start("", cut);
    EXPECT_EQ(login("").bytes, (Bytes{0x00, 0x01}));
    const auto read = send({0x08});
    ASSERT_EQ(read.size(), 1u);
    // The cut answer is half of the 1142-byte read answer, 571 bytes. It tells the caller to
    // close.
    EXPECT_EQ(read[0].bytes.size(), (3u + 1139u) / 2);
    EXPECT_EQ(read[0].after, After::Close);
    EXPECT_FALSE(session->reading());
}

TEST_F(Console, SilentServerAndUnknownCommand) {
    Faults quiet;
    quiet.silent = true;
    start("", quiet);
    EXPECT_TRUE(send({0x14}).empty());

    start();
    // The unknown opcode 0x77 gets one empty answer that closes. The 0x14 after it in the same
    // input gets no answer because reading has stopped.
    const auto answers = send({0x77, 0x14});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].bytes.empty());
    EXPECT_EQ(answers[0].after, After::Close);
    EXPECT_FALSE(session->reading());
}

}  // namespace
}  // namespace vexorsim
