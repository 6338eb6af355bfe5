/*
 * Turns the client's byte stream on one console connection into answers, one command at a time.
 * onInput gathers bytes into pending_ and hands them to command, which parses one command from the
 * front and returns how many bytes it used, or 0 to wait for more. A go-ahead download verdict
 * switches to the Download state, where raw bytes go to download until the announced image length
 * has arrived. Every reply goes through answer, which adds the configured delay and carries out a
 * pending cut. The login state and the current challenge last for the whole session.
 */
#include "sim/vexor/console_session.h"

#include <sys/random.h>

#include <algorithm>
#include <random>

namespace vexorsim {
namespace {

constexpr std::uint8_t kCmdLogin = 0x00;
constexpr std::uint8_t kCmdRestart = 0x02;
constexpr std::uint8_t kCmdRead = 0x08;
constexpr std::uint8_t kCmdWrite = 0x09;
constexpr std::uint8_t kCmdCommit = 0x0C;
constexpr std::uint8_t kCmdDownload = 0x0D;
constexpr std::uint8_t kCmdChallenge = 0x14;

constexpr std::uint8_t kRefused = 0x00;
constexpr std::uint8_t kAccepted = 0x01;
// The first answer of a download refused for want of a login.
constexpr std::uint8_t kDownloadRefused = 0xFF;

// Four random bytes from getrandom; if that call fails or returns fewer than four, each byte is
// taken from std::random_device instead.
std::array<std::uint8_t, 4> freshChallenge() {
    std::array<std::uint8_t, 4> c{};
    if (getrandom(c.data(), c.size(), 0) != static_cast<ssize_t>(c.size())) {
        std::random_device rd;
        for (auto& b : c) b = static_cast<std::uint8_t>(rd());
    }
    return c;
}

}  // namespace

void ConsoleSession::answer(std::vector<Answer>& answers, Bytes bytes, After after,
                            int extraDelayMs) {
    const Faults& faults = device_.faults();
    Answer a{std::move(bytes), extraDelayMs + (faults.delay ? device_.settings().delayMs : 0),
             after};
    // Armed by a login that succeeded under the close-mid-answer fault, so it cuts the answer that
    // follows the login answer. A 7-byte read answer is cut to 3 bytes, a 2-byte answer to 1, and
    // the session stops reading.
    if (cutNextAnswer_) {
        // Half the answer (at least one byte), then the connection drops.
        cutNextAnswer_ = false;
        a.bytes.resize(std::max<std::size_t>(1, a.bytes.size() / 2));
        a.after = After::Close;
        state_ = State::Closed;
    }
    answers.push_back(std::move(a));
}

void ConsoleSession::onInput(std::span<const std::uint8_t> bytes, std::vector<Answer>& answers) {
    // Under the silent fault every byte is dropped and nothing is answered.
    if (device_.faults().silent) return;
    Bytes carry;  // image bytes that arrived behind the download request
    // Ends once the input is used up, or when a stall or close stops reading; any input still
    // unread at that point is discarded.
    while (!bytes.empty() && reading()) {
        if (state_ == State::Download) {
            bytes = bytes.subspan(download(bytes, answers));
            continue;
        }
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        bytes = {};
        // An incomplete command stays in pending_ and is finished by a later call.
        while (state_ == State::Command && !pending_.empty()) {
            const std::size_t used = command(answers);
            if (used == 0) break;
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        }
        // A download request was followed by image bytes in the same input. They are moved out of
        // pending_ and fed through the Download branch on the next pass, so they are never parsed
        // as commands.
        if (state_ == State::Download && !pending_.empty()) {
            carry.swap(pending_);
            pending_.clear();
            bytes = carry;
        }
    }
}

std::size_t ConsoleSession::command(std::vector<Answer>& answers) {
    const std::span<const std::uint8_t> in(pending_);
    const std::uint8_t code = in[0];
    switch (code) {
        case kCmdChallenge: {
            challenge_ = freshChallenge();
            Bytes a{kCmdChallenge, 0x04};
            a.insert(a.end(), challenge_->begin(), challenge_->end());
            answer(answers, std::move(a));
            return 1;
        }
        case kCmdLogin: {
            // The code byte plus a 16-byte digest.
            if (in.size() < 17) return 0;
            // A challenge is good for one attempt only, so a digest cannot be replayed.
            loggedIn_ = challenge_ && !device_.faults().refuseLogin &&
                        device_.digestMatches(challenge_->data(), in.data() + 1);
            // Cleared whether or not the login succeeded, so every new attempt needs a fresh
            // challenge.
            challenge_.reset();
            answer(answers, {kCmdLogin, loggedIn_ ? kAccepted : kRefused});
            if (loggedIn_ && device_.faults().closeMidAnswer) cutNextAnswer_ = true;
            return 17;
        }
        case kCmdRead: {
            if (!loggedIn_) {
                answer(answers, {kCmdRead, kRefused});
                return 1;
            }
            const Bytes& record = device_.record();
            Bytes a{kCmdRead, 0, 0};
            writeBe16(a, 1, static_cast<std::uint16_t>(record.size()));
            a.insert(a.end(), record.begin(), record.end());
            answer(answers, std::move(a));
            return 1;
        }
        case kCmdWrite: {
            if (in.size() < 3) return 0;
            // The payload length is little-endian at bytes 1 and 2; the payload follows. For 09 03
            // 00 and three bytes, 6 bytes are used.
            const std::size_t length = readLe16(in, 1);
            if (in.size() < 3 + length) return 0;
            // writeRecord refuses a payload whose size differs from the record's, which is
            // answered as a refusal.
            const bool taken = loggedIn_ && device_.writeRecord(in.subspan(3, length));
            answer(answers, {kCmdWrite, taken ? kAccepted : kRefused});
            return 3 + length;
        }
        case kCmdCommit:
            if (loggedIn_) device_.commitRecord();
            answer(answers, {kCmdCommit, loggedIn_ ? kAccepted : kRefused});
            return 1;
        case kCmdRestart: {
            if (in.size() < 2) return 0;
            const bool restart = loggedIn_ && !device_.faults().restartRefused;
            answer(answers, {kCmdRestart, restart ? kAccepted : kRefused},
                   restart ? After::Restart : After::Nothing);
            return 2;
        }
        case kCmdDownload: {
            if (in.size() < 5) return 0;
            // The announced image length, little-endian at bytes 1 to 4; a forced first verdict
            // from the faults replaces the computed one.
            const std::uint32_t length = readLe32(in, 1);
            const Faults& faults = device_.faults();
            std::uint8_t verdict = kDownloadRefused;
            if (loggedIn_) {
                verdict = faults.firstVerdict >= 0 ? static_cast<std::uint8_t>(faults.firstVerdict)
                                                   : firstVerdict(length);
            }
            answer(answers, {kCmdDownload, verdict});
            if (verdict == kVerdictGoAhead && state_ == State::Command) {
                state_ = State::Download;
                image_.emplace(device_.model(), length);
                imageLength_ = length;
                // An empty image is complete at once, so the final answer follows right behind the
                // go-ahead.
                if (length == 0) download({}, answers);
            }
            return 5;
        }
        // The bytes that follow cannot be framed, so everything pending is used up; the close is
        // pushed directly, bypassing answer's delay and cut.
        default:
            state_ = State::Closed;
            answers.push_back(Answer{{}, 0, After::Close});
            return pending_.size();
    }
}

std::size_t ConsoleSession::download(std::span<const std::uint8_t> bytes,
                                     std::vector<Answer>& answers) {
    const Faults& faults = device_.faults();
    // With the stall fault the reads stop at half the length. For 1000 bytes with 300 received,
    // 200 more are taken, then the session stalls at 500.
    std::uint32_t wanted = imageLength_ - image_->received();
    if (faults.stall) {
        // Stops reading half-way through, as a server whose flash writer hangs.
        const std::uint32_t half = imageLength_ / 2;
        wanted = image_->received() < half ? half - image_->received() : 0;
    }
    const std::size_t used = std::min<std::size_t>(bytes.size(), wanted);
    image_->feed(bytes.first(used));
    if (faults.stall && image_->received() >= imageLength_ / 2) {
        state_ = State::Stalled;
        return used;
    }
    if (image_->received() < imageLength_) return used;

    const std::uint8_t checked = image_->verdict();
    const std::uint32_t version = image_->version();
    const std::uint8_t verdict =
        faults.finalVerdict >= 0 ? static_cast<std::uint8_t>(faults.finalVerdict) : checked;
    image_.reset();
    state_ = State::Command;
    // A server that hangs while writing never gets to run the image.
    if (faults.noFinal) return used;
    // The firmware is only installed when the image itself checked as written; a forced final
    // verdict alone cannot install it.
    const bool written = checked == kVerdictWritten && verdict == kVerdictWritten;
    if (written) device_.setPendingFirmware(version);
    // A server restarts into its new firmware by itself once it has reported it written.
    answer(answers, {kCmdDownload, verdict}, written ? After::Restart : After::Nothing,
           device_.settings().flashMs);
    return used;
}

}  // namespace vexorsim
