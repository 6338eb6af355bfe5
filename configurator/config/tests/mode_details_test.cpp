// The detail dialogs' rules: text conversions, checking order and messages, and what OK writes into
// a real record, port by port and in the set order.
#include "configurator/config/mode_details.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/config/setting_values.h"
#include "configurator/config/tests/fixtures.h"
#include "configurator/config/tests/sheet_fixtures.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace {

using test::defaultServer;
using test::ip;

TEST(DetailConversions, AddressTexts) {
    struct Case {
        const char* text;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"", kNoAddress},
        {"   ", kNoAddress},
        {"0.0.0.0", kNoAddress},
        {"10.1.2", kNoAddress},
        {"10.1.2.300", kNoAddress},
        {"host", kNoAddress},
        {"10.1.2.3", ip("10.1.2.3")},
        {" 192.168.1.9 ", ip("192.168.1.9")},
        {"255.255.255.255", kNoAddress},
    };
    for (const Case& c : cases) EXPECT_EQ(addressFromText(c.text), c.address) << c.text;
}

TEST(DetailConversions, FourPartAddressEntries) {
    EXPECT_EQ(fourPartAddress("192.168.1.7"), ip("192.168.1.7"));
    EXPECT_EQ(fourPartAddress("10..3."), ip("10.0.3.0"));  // empty parts count as 0
    EXPECT_EQ(fourPartAddress(""), 0u);
    EXPECT_EQ(fourPartAddress("..."), 0u);
    EXPECT_EQ(fourPartAddress("1.2.3.256"), std::nullopt);
    EXPECT_EQ(fourPartAddress("1.2.3.4.5"), std::nullopt);
    EXPECT_EQ(fourPartAddress("1.x.3.4"), std::nullopt);
}

// In showDelimiter, a high byte of 0x00 means the delimiter is enabled. Its text is then the low
// byte in uppercase hex without a leading zero, so 0x00FF shows "FF" and 0x0000 shows "0". Any
// other high byte, such as 0xFF0D or 0x010D, shows the box cleared and the entry empty.
TEST(DetailConversions, DelimiterPairs) {
    struct Show {
        std::uint16_t word;
        bool enabled;
        const char* text;
    };
    const Show shows[] = {
        {0x000D, true, "D"}, {0x00FF, true, "FF"}, {0x0000, true, "0"},
        {0xFF0D, false, ""}, {0xFFFF, false, ""},  {0x010D, false, ""},
    };
    for (const Show& s : shows) {
        const DelimiterEntry e = showDelimiter(s.word);
        EXPECT_EQ(e.enabled, s.enabled) << std::hex << s.word;
        EXPECT_EQ(e.text, s.text) << std::hex << s.word;
    }

    struct Store {
        std::uint16_t held;
        bool enabled;
        const char* text;
        std::uint16_t word;
    };
    // storeDelimiter reads the leading hex digits after blanks and keeps only the low 8 bits. For
    // example, "1FF" is 0x1FF, stored as 0xFF. "0x30" stops at the x, leaving 0. The long "FF…1c"
    // still ends as 0x1C rather than saturating. A cleared box puts 0xFF in the high byte over the
    // typed or held low byte, so "1b" becomes 0xFF1B.
    const Store stores[] = {
        {0x000D, true, "D", 0x000D},     // unchanged
        {0xFF0D, false, "", 0xFF0D},     // unchanged, delimiter off
        {0xFF0D, true, "", 0x000D},      // box checked, empty entry: the held character
        {0xFF0D, false, "1b", 0xFF1B},   // clear box keeps the typed character
        {0x0041, true, "1FF", 0x00FF},   // low 8 bits
        {0x0041, true, "  7", 0x0007},   // blanks before the digits
        {0x0041, true, "zz", 0x0041},    // no leading hex digit: the held character
        {0x0041, true, "0x30", 0x0000},  // the digits stop at the x
        {0x0041, true, "FFFFFFFFFFFF1c", 0x001C},
    };
    for (const Store& s : stores)
        EXPECT_EQ(storeDelimiter(s.held, s.enabled, s.text), s.word) << s.text;
}

// parseNumber accepts blanks or tabs around one optional plus sign and decimal digits. An empty
// text, a bare or doubled sign, a minus, an inner space or a trailing letter gives nullopt. A
// value too large for 32 bits clamps to 0xFFFFFFFF instead of failing.
TEST(DetailConversions, NumbersAndUdpPorts) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"12", 12u},
        {" \t+12\t ", 12u},
        {"0", 0u},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"++1", std::nullopt},
        {"99999999999", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;

    // udpPortFromText never fails. It takes the leading digits after blanks and wraps them into 16
    // bits, so 70000 becomes 70000 - 65536 = 4464. Text with no leading digit gives port 0.
    EXPECT_EQ(udpPortFromText("70000"), 4464);
    EXPECT_EQ(udpPortFromText("8080x"), 8080);
    EXPECT_EQ(udpPortFromText(" 80"), 80);
    EXPECT_EQ(udpPortFromText("port"), 0);
    EXPECT_EQ(udpPortFromText(""), 0);
}

// The message each kind of entry gives for a text, "" when it passes.
TEST(DetailChecks, MessagesByEntry) {
    // Fixture server of type 0x334 on firmware 2.3, which the other tests use as a four-port
    // record. openDetails returns an optional form that is dereferenced here because this mode has
    // a dialog.
    auto server = defaultServer(0x334, test::kFirmware2_3);
    DetailForm form = *openDetails(*server, 0, kModeTcpServer);
    // field() turns a setting code into the index of that entry in form.text and form.checked.
    const int alive = form.field(kCodeServerAlive);
    const int port = form.field(kCodeServerTcpPort);
    const int delimiter = form.field(kCodeServerDelimiter1);
    struct Case {
        int field;
        const char* text;
        const char* message;
    };
    // The alive time is checked in two stages. Text that is not an integer from 0 to 255 gets the
    // first message, and 100 to 255 gets the narrower 0 to 99 message. The port rejects
    // non-numbers as "positive integer" and values above 65535 separately. A delimiter fails only
    // when it is longer than 2 characters, so an empty one passes.
    const Case cases[] = {
        {alive, "", "Please enter an integer between 0 and 255."},
        {alive, "abc", "Please enter an integer between 0 and 255."},
        {alive, "-1", "Please enter an integer between 0 and 255."},
        {alive, "256", "Please enter an integer between 0 and 255."},
        {alive, "100", "Please enter an integer between 0 and 99."},
        {alive, "255", "Please enter an integer between 0 and 99."},
        {alive, " +99\t", ""},
        {alive, "0", ""},
        {port, "", "Please enter a positive integer."},
        {port, "-5", "Please enter a positive integer."},
        {port, "8 0", "Please enter a positive integer."},
        {port, "65536", "Please enter an integer between 0 and 65535."},
        {port, "65535", ""},
        {port, "\t+80 ", ""},
        {delimiter, "ABC", "Please enter no more than 2 characters."},
        {delimiter, "1b", ""},
        {delimiter, "", ""},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy of the opened form, so only one entry differs from the
        // valid defaults.
        DetailForm f = form;
        f.text[static_cast<std::size_t>(c.field)] = c.text;
        const auto problem = f.validate();
        EXPECT_EQ(problem ? problem->message : "", c.message) << c.field << " '" << c.text << "'";
        if (problem) {
            // A failing check must name the entry it rejected, which is what lets a dialog put
            // focus back on that field.
            EXPECT_EQ(problem->field, c.field);
        }
    }
}

// Every checked entry made to fail, then mended one at a time: the order in which they report.
TEST(DetailChecks, CheckingOrderOfEachDialog) {
    // b1 is a 0x311 record and d4 a 0x334 record. Pair and modem details are tested on b1, the
    // other modes on d4.
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    auto b1 = defaultServer(0x311, test::kFirmware2_3);
    struct Case {
        const ServerRecord* server;
        std::uint8_t mode;
        std::vector<int> order;
    };
    // The expected orders are the checking order, not the screen order. The TCP server dialog, for
    // instance, reports its delimiters before the TCP port even though the port is shown first.
    // Entries that can never fail, such as addresses, do not appear.
    const Case cases[] = {
        {b1.get(), kModePairMaster, {kCodePairMasterAlive}},
        {b1.get(), kModePairSlave, {kCodePairSlaveAlive}},
        {d4.get(), kModeHostBased, {kCodeHostAlive, kCodeHostForceTransmit}},
        {d4.get(),
         kModeTcpServer,
         {kCodeServerDelimiter1, kCodeServerDelimiter2, kCodeServerForceTransmit,
          kCodeServerInactivity, kCodeServerAlive, kCodeServerTcpPort}},
        {d4.get(),
         kModeTcpClient,
         {kCodeClientDelimiter1, kCodeClientDelimiter2, kCodeClientAlive, kCodeClientTcpPort,
          kCodeClientInactivity, kCodeClientForceTransmit}},
        {b1.get(), kModeEthernetModem, {kCodeModemAlive, kCodeModemTcpPort}},
        {d4.get(),
         kModeUdp,
         {kCodeUdpDelimiter1, kCodeUdpDelimiter2, kCodeUdpForceTransmit, kCodeUdpLocalPort}},
    };
    for (const Case& c : cases) {
        DetailForm form = *openDetails(*c.server, 0, c.mode);
        SCOPED_TRACE(form.layout->title);
        // Every entry is given text that its kind rejects. "x" fails numbers and "ABC" is too long
        // for a delimiter, while the default branch's "junk" fails nothing.
        for (std::size_t i = 0; i < form.text.size(); ++i) {
            switch (form.layout->fields[i].kind) {
                case FieldKind::AliveTime:
                case FieldKind::Word:
                    form.text[i] = "x";
                    break;
                case FieldKind::Delimiter:
                    form.text[i] = "ABC";
                    break;
                default:
                    form.text[i] = "junk";  // addresses and UDP ports are never rejected
            }
        }
        std::vector<int> seen;
        // validate reports only the first failing entry. Setting it to "1", which passes every
        // kind (within 0..99, 0..65535 and one character), uncovers the next one. The ASSERT_LE
        // stops the loop if an entry kept failing after being mended.
        while (auto problem = form.validate()) {
            seen.push_back(form.layout->fields[static_cast<std::size_t>(problem->field)].code);
            form.text[static_cast<std::size_t>(problem->field)] = "1";
            ASSERT_LE(seen.size(), form.text.size());
        }
        EXPECT_EQ(seen, c.order);
    }
}

// Each field as "label/unit/hint", top to bottom.
std::string fieldTexts(DetailKind kind) {
    // Joins each layout field as label/unit/hint, one per line. An empty unit or hint leaves the
    // two slashes touching, as in "TCP Port//".
    std::string out;
    for (const DetailField& f : detailLayout(kind).fields)
        out += std::string(f.label) + "/" + f.unit + "/" + f.hint + "\n";
    return out;
}

TEST(DetailDialogs, LabelsUnitsAndHints) {
    EXPECT_EQ(fieldTexts(DetailKind::PairSlave),
              "Remote IP//\n"
              "TCP alive check time/minutes/(0-99, 0:disable)\n");
    EXPECT_EQ(fieldTexts(DetailKind::HostBased),
              "TCP data port//\n"
              "TCP command port//\n"
              "TCP alive check time/minutes/(0-99, 0:disable)\n"
              "Delimiter 1//(Hex: 00-FF)\n"
              "Delimiter 2//(Hex: 00-FF)\n"
              "Force transmit timeout/ms/(0-65535, 0:disable)\n");
    EXPECT_EQ(fieldTexts(DetailKind::TcpServer),
              "TCP Port//\n"
              "Destination IP addr//\n"
              "Delimiter 1//(Hex: 00-FF)\n"
              "Delimiter 2//(Hex: 00-FF)\n"
              "Force transmit timeout/ms/(0..65535, 0:disable)\n"
              "Inactivity time/ms/(0-65535, 0:disable)\n"
              "TCP alive check time/minutes/(0-99, 0:disable)\n");
    EXPECT_EQ(fieldTexts(DetailKind::TcpClient),
              "Destination IP addr//\n"
              "TCP connect on//\n"
              "TCP Port//\n"
              "Delimiter 1//(Hex: 00-FF)\n"
              "Delimiter 2//(Hex: 00-FF)\n"
              "Force transmit timeout/ms/(0-65535, 0:disable)\n"
              "Inactivity time/ms/(0-65535, 0:disable)\n"
              "TCP alive check time/minutes/(0-99, 0:disable)\n");
    EXPECT_EQ(fieldTexts(DetailKind::EthernetModem),
              "TCP Port//\n"
              "Destination IP//\n"
              "TCP alive check time/minutes/(0-99, 0:disable)\n");
    // Only the text from "Local" onward is compared, because the address and port table labels
    // before it are checked in UdpTablesOfAPort.
    const std::string udp = fieldTexts(DetailKind::Udp);
    EXPECT_EQ(udp.substr(udp.find("Local")),
              "Local listen port//\n"
              "Delimiter 1 (Hex)//(Hex: 00-FF)\n"
              "Delimiter 2 (Hex)//(Hex: 00-FF)\n"
              "Force transmit timeout/ms/(0..65535, 0:disable)\n");
}

TEST(DetailDialogs, TitlesAndSetOrder) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    auto b1 = defaultServer(0x311, test::kFirmware2_3);
    // Same 0x311 type on firmware 2.2, which offers the reduced Host Based dialog.
    auto b1old = defaultServer(0x311, test::kFirmware2_2);
    std::vector<int> udp;
    // The UDP dialog writes every code from the first destination start address through the local
    // port as one consecutive run. It then writes the two delimiters and the force timeout.
    for (int code = udpDestBeginCode(1); code <= kCodeUdpLocalPort; ++code) udp.push_back(code);
    udp.insert(udp.end(), {kCodeUdpDelimiter1, kCodeUdpDelimiter2, kCodeUdpForceTransmit});
    struct Case {
        ServerRecord* server;
        std::uint8_t mode;
        const char* title;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {b1.get(),
         kModePairMaster,
         "Pair Conneciton",
         {kCodePairMasterRemoteIp, kCodePairMasterAlive}},
        {b1.get(),
         kModePairSlave,
         "Pair Conneciton",
         {kCodePairSlaveRemoteIp, kCodePairSlaveAlive}},
        {d4.get(),
         kModeHostBased,
         "Host Based / Driver Mode",
         {kCodeHostAlive, kCodeHostDelimiter1, kCodeHostDelimiter2, kCodeHostForceTransmit}},
        {b1old.get(), kModeHostBased, "Host Based / Driver Mode", {kCodeHostAlive}},
        {d4.get(),
         kModeTcpServer,
         "TCP Server",
         {kCodeServerTcpPort, kCodeServerDestIp, kCodeServerDelimiter1, kCodeServerDelimiter2,
          kCodeServerForceTransmit, kCodeServerInactivity, kCodeServerAlive}},
        {d4.get(),
         kModeTcpClient,
         "TCP Client",
         {kCodeClientDestIp, kCodeClientTcpPort, kCodeClientConnectMode, kCodeClientDelimiter1,
          kCodeClientDelimiter2, kCodeClientForceTransmit, kCodeClientInactivity,
          kCodeClientAlive}},
        {b1.get(),
         kModeEthernetModem,
         "Ethernet Modem",
         {kCodeModemDestIp, kCodeModemAlive, kCodeModemTcpPort}},
        {d4.get(), kModeUdp, "UDP Server/Client", udp},
    };
    for (const Case& c : cases) {
        DetailForm form = *openDetails(*c.server, 0, c.mode);
        EXPECT_STREQ(form.layout->title, c.title);
        // The recorder watches this server so that codes() can list the setting codes accept
        // wrote, in the order they were set.
        test::SetRecorder recorder(*c.server);
        // The default texts all pass their checks, so accept returns no problem. The recorded
        // order shows, for example, the modem writing destination IP and alive time before the TCP
        // port, and Host Based writing none of its shown fixed ports.
        EXPECT_EQ(form.accept(*c.server, 0), std::nullopt) << c.title;
        EXPECT_EQ(test::SetRecorder::codes(), c.codes) << c.title;
    }
}

// What each per-port code holds for every port, to see which ports an edit touched.
std::vector<std::uint32_t> perPort(const ServerRecord& s, const std::vector<int>& codes) {
    // The values are laid out port after port, so element i belongs to port i / codes.size(). With
    // six codes, elements 12 to 17 are port index 2.
    std::vector<std::uint32_t> v;
    for (int port = 0; port < static_cast<int>(s.portCount); ++port)
        for (int code : codes) v.push_back(readNumber(s, code, port));
    return v;
}

TEST(DetailDialogs, TcpServerEditsOnlyItsPort) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    const std::vector<int> codes = {kCodeServerTcpPort,    kCodeServerDelimiter1,
                                    kCodeServerDelimiter2, kCodeServerForceTransmit,
                                    kCodeServerInactivity, kCodeServerAlive};
    // Port index 2 is the third port. Its default TCP port shows as "4003", and an unset
    // destination address shows as empty text.
    DetailForm form = *openDetails(*d4, 2, kModeTcpServer);
    EXPECT_EQ(form.text[static_cast<std::size_t>(form.field(kCodeServerTcpPort))], "4003");
    EXPECT_EQ(form.text[static_cast<std::size_t>(form.field(kCodeServerDestIp))], "");
    const auto before = perPort(*d4, codes);

    auto set = [&](int code, const char* text) {
        form.text[static_cast<std::size_t>(form.field(code))] = text;
    };
    set(kCodeServerTcpPort, " 5000");
    set(kCodeServerDestIp, "10.1.2.3");
    set(kCodeServerDelimiter1, "1b");
    // The delimiter box must be checked, or storeDelimiter would put 0xFF in the high byte and
    // store 0xFF1B instead of 0x001B.
    form.checked[static_cast<std::size_t>(form.field(kCodeServerDelimiter1))] = true;
    set(kCodeServerForceTransmit, "100");
    set(kCodeServerInactivity, "+200");
    set(kCodeServerAlive, "5");
    // Leading blanks and the plus sign are accepted here, so " 5000" and "+200" are written as
    // 5000 and 200.
    ASSERT_EQ(form.accept(*d4, 2), std::nullopt);

    auto after = perPort(*d4, codes);
    EXPECT_EQ(readNumber(*d4, kCodeServerTcpPort, 2), 5000u);
    EXPECT_EQ(readAddress(*d4, kCodeServerDestIp, 2), ip("10.1.2.3"));
    EXPECT_EQ(readNumber(*d4, kCodeServerDelimiter1, 2), 0x001Bu);
    EXPECT_EQ(readNumber(*d4, kCodeServerForceTransmit, 2), 100u);
    EXPECT_EQ(readNumber(*d4, kCodeServerInactivity, 2), 200u);
    EXPECT_EQ(readNumber(*d4, kCodeServerAlive, 2), 5u);
    // Every code of every other port must read exactly as before the edit.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i / codes.size() != 2) {
            EXPECT_EQ(after[i], before[i]) << "element " << i;
        }

    // Opening again shows what was written.
    const DetailForm again = *openDetails(*d4, 2, kModeTcpServer);
    // The reopened texts come from the record, not the typed ones. The blank and plus are gone,
    // "1b" shows as "1B", and delimiter 2 is still off, so it is empty.
    EXPECT_EQ(again.text,
              std::vector<std::string>({"5000", "10.1.2.3", "1B", "", "100", "200", "5"}));
}

TEST(DetailDialogs, FailedCheckWritesNothing) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    // A copy of the whole record to compare bytes against after the failed accept.
    const auto before = d4->configRecord;
    DetailForm form = *openDetails(*d4, 1, kModeTcpClient);
    form.text[static_cast<std::size_t>(form.field(kCodeClientTcpPort))] = "6000";
    form.text[static_cast<std::size_t>(form.field(kCodeClientAlive))] = "100";
    // The valid port 6000 is not written even though only the alive time fails. accept checks
    // every entry before it writes any of them.
    const auto problem = form.accept(*d4, 1);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->field, form.field(kCodeClientAlive));
    EXPECT_EQ(problem->message, "Please enter an integer between 0 and 99.");
    EXPECT_EQ(d4->configRecord, before);
}

TEST(DetailDialogs, DelimitersThroughAOnePortRecord) {
    // A 0x211 record on firmware 1.4 has one port. readNumber below is called without a port,
    // using its default.
    auto a1 = defaultServer(0x211, test::kFirmware1_4);
    writeNumber(*a1, kCodeServerDelimiter1, 0, 0x000D);
    writeNumber(*a1, kCodeServerDelimiter2, 0, 0xFF0D);
    DetailForm form = *openDetails(*a1, 0, kModeTcpServer);
    const auto d1 = static_cast<std::size_t>(form.field(kCodeServerDelimiter1));
    const auto d2 = static_cast<std::size_t>(form.field(kCodeServerDelimiter2));
    EXPECT_TRUE(form.checked[d1]);
    EXPECT_EQ(form.text[d1], "D");
    EXPECT_FALSE(form.checked[d2]);
    EXPECT_EQ(form.text[d2], "");

    // Accepting unchanged texts writes back the same words, including the 0xFF0D whose low byte
    // stays held while the box is cleared.
    ASSERT_EQ(form.accept(*a1, 0), std::nullopt);  // unchanged
    EXPECT_EQ(readNumber(*a1, kCodeServerDelimiter1), 0x000Du);
    EXPECT_EQ(readNumber(*a1, kCodeServerDelimiter2), 0xFF0Du);

    // With the box checked and the entry empty, the held 0x0D comes back with a 0x00 high byte,
    // giving 0x000D.
    form.checked[d2] = true;  // checked with an empty entry: the kept character comes back on
    ASSERT_EQ(form.accept(*a1, 0), std::nullopt);
    EXPECT_EQ(readNumber(*a1, kCodeServerDelimiter2), 0x000Du);

    // Clearing the box while typing "1b" stores the new character marked off: 0xFF00 | 0x1B =
    // 0xFF1B.
    form.checked[d1] = false;
    form.text[d1] = "1b";
    ASSERT_EQ(form.accept(*a1, 0), std::nullopt);
    EXPECT_EQ(readNumber(*a1, kCodeServerDelimiter1), 0xFF1Bu);
}

TEST(DetailDialogs, HostBasedByFeatures) {
    // No Host Based details below firmware 1.4 of a 211.
    auto a1old = defaultServer(0x211, test::kFirmware1_3);
    // A 0x211 below firmware 1.4 has no Host Based dialog, so openDetails returns nothing. Other
    // modes still map to their kinds, while mode 0x00 maps to no dialog at all.
    EXPECT_EQ(detailKindFor(*a1old, kModeHostBased), DetailKind::None);
    EXPECT_FALSE(openDetails(*a1old, 0, kModeHostBased));
    EXPECT_EQ(detailKindFor(*a1old, kModeTcpServer), DetailKind::TcpServer);
    EXPECT_EQ(detailKindFor(*a1old, 0x00), DetailKind::None);

    // A 311 below 2.3: the fixed ports and the alive time only.
    auto b1old = defaultServer(0x311, test::kFirmware2_2);
    const DetailForm b = *openDetails(*b1old, 0, kModeHostBased);
    // Six fields exist in the layout, but below firmware 2.3 only the two fixed ports and the
    // alive time are shown. For port index 0 the ports are 950 and 966.
    EXPECT_EQ(b.shown, std::vector<bool>({true, true, true, false, false, false}));
    EXPECT_EQ(b.text[0], "950");
    EXPECT_EQ(b.text[1], "966");
    EXPECT_EQ(b.text[2], "7");  // the default record's alive time

    // Port 3 of a four-port server, and a delimiter text without a length limit.
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    DetailForm d = *openDetails(*d4, 2, kModeHostBased);
    // On firmware 2.3 all six fields are shown. For port index 2 the fixed ports are 952 and 968,
    // two above those of index 0.
    EXPECT_EQ(d.shown, std::vector<bool>(6, true));
    EXPECT_EQ(d.text[0], "952");
    EXPECT_EQ(d.text[1], "968");
    const auto d1 = static_cast<std::size_t>(d.field(kCodeHostDelimiter1));
    // "1FF" passes because this delimiter entry has no length check. It is then cut to its low 8
    // bits, 0x00FF.
    d.text[d1] = "1FF";
    d.checked[d1] = true;
    ASSERT_EQ(d.accept(*d4, 2), std::nullopt);
    EXPECT_EQ(readNumber(*d4, kCodeHostDelimiter1, 2), 0x00FFu);
    // Port index 1 keeps the off value, so the edit stayed on port index 2.
    EXPECT_EQ(readNumber(*d4, kCodeHostDelimiter1, 1), kDelimiterOff);
}

TEST(DetailDialogs, UdpTablesOfAPort) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    // Captures port index 0's value for the same table entry so it can be checked as untouched
    // after editing port index 3.
    const std::uint32_t otherPort = readAddress(*d4, udpSourceEndCode(4), 0);
    DetailForm form = *openDetails(*d4, 3, kModeUdp);
    // Field 0 starts the serial-to-LAN table with its first destination row, and index 2 is in the
    // Port column. Field 12 starts the LAN-to-serial source table.
    const auto& f = form.layout->fields;
    EXPECT_STREQ(f[0].block, "(serial to LAN)");
    EXPECT_STREQ(f[0].label, "Dest IP addr 1");
    EXPECT_STREQ(f[2].column, "Port");
    EXPECT_STREQ(f[12].label, "Src IP addr 1");
    EXPECT_STREQ(f[12].block, "(LAN to serial)");

    auto set = [&](int code, const char* text) {
        form.text[static_cast<std::size_t>(form.field(code))] = text;
    };
    set(udpDestBeginCode(1), "0.0.0.0");
    set(udpDestEndCode(1), "10.9.9.9");
    set(udpDestPortCode(1), "70000");
    set(udpDestPortCode(2), "none");
    set(udpSourceEndCode(4), "10.8.8.8");
    ASSERT_EQ(form.accept(*d4, 3), std::nullopt);
    EXPECT_EQ(readAddress(*d4, udpDestBeginCode(1), 3), kNoAddress);
    EXPECT_EQ(readAddress(*d4, udpDestEndCode(1), 3), ip("10.9.9.9"));
    EXPECT_EQ(readNumber(*d4, udpDestPortCode(1), 3), 4464u);
    EXPECT_EQ(readNumber(*d4, udpDestPortCode(2), 3), 0u);
    EXPECT_EQ(readAddress(*d4, udpSourceEndCode(4), 3), ip("10.8.8.8"));
    EXPECT_EQ(readAddress(*d4, udpSourceEndCode(4), 0), otherPort);

    const DetailForm again = *openDetails(*d4, 3, kModeUdp);
    // The stored kNoAddress reads back as empty text, and the wrapped port reads back as "4464".
    EXPECT_EQ(again.text[static_cast<std::size_t>(again.field(udpDestBeginCode(1)))], "");
    EXPECT_EQ(again.text[static_cast<std::size_t>(again.field(udpDestPortCode(1)))], "4464");
}

TEST(DetailDialogs, TcpClientConnectModeIsTheRow) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    // The stored connect-mode value is used directly as the selected row. A value of 1 opens on
    // row 1, and choosing row 0 writes 0.
    writeNumber(*d4, kCodeClientConnectMode, 1, 1);
    DetailForm form = *openDetails(*d4, 1, kModeTcpClient);
    EXPECT_EQ(form.connectRow, 1);
    form.connectRow = 0;
    ASSERT_EQ(form.accept(*d4, 1), std::nullopt);
    EXPECT_EQ(readNumber(*d4, kCodeClientConnectMode, 1), 0u);
}

TEST(AccessGrantDialog, OpeningChoosingAndResult) {
    AccessGrantForm add;
    // An unset address and netmask open the add form. The address is empty, single host is chosen
    // and the netmask entry is disabled and empty.
    add.load(0, kNoAddress);  // "Add IP"
    EXPECT_EQ(add.address, "");
    EXPECT_TRUE(add.singleHost);
    EXPECT_FALSE(add.netmaskEnabled());
    EXPECT_EQ(add.netmask, "");
    add.address = "10.0.0.7";
    EXPECT_EQ(add.resultAddress(), ip("10.0.0.7"));
    EXPECT_EQ(add.resultNetmask(), kNoAddress);

    // A group chosen and OK without editing the netmask.
    add.chooseGroup();
    EXPECT_TRUE(add.netmaskEnabled());
    // Choosing a group fills the netmask with all ones. That text reads back as kNoAddress, the
    // same result the AddressTexts table gives for 255.255.255.255.
    EXPECT_EQ(add.netmask, "255.255.255.255");
    EXPECT_EQ(add.resultNetmask(), kNoAddress);
    add.netmask = "255.255..";
    // The netmask accepts empty parts as zeros, so "255.255.." gives 255.255.0.0.
    EXPECT_EQ(add.resultNetmask(), ip("255.255.0.0"));
    add.chooseSingleHost();
    // Switching back to single host clears the typed netmask, so the result is no netmask again.
    EXPECT_EQ(add.netmask, "");
    EXPECT_EQ(add.resultNetmask(), kNoAddress);

    AccessGrantForm modify;
    // A real netmask opens the form on the group choice with both texts filled in.
    modify.load(ip("172.16.0.0"), ip("255.240.0.0"));
    EXPECT_EQ(modify.address, "172.16.0.0");
    EXPECT_FALSE(modify.singleHost);
    EXPECT_EQ(modify.netmask, "255.240.0.0");
    modify.address = "";
    // An emptied address gives 0 rather than an error, the same value fourPartAddress gives for
    // empty text.
    EXPECT_EQ(modify.resultAddress(), 0u);  // nothing is checked
}

TEST(AddPortDialog, EveryRowSelectedOnOpening) {
    AddPortForm form;
    form.load(ip("10.1.1.1"), kNoAddress, 4);  // an entry that grants only port 2
    EXPECT_EQ(form.address, "10.1.1.1");
    EXPECT_EQ(form.netmask, "");
    EXPECT_EQ(form.rows, std::vector<std::string>({"Port1", "Port2", "Port3", "Port4"}));
    // load takes only the address, netmask and port count. It makes rows Port1 to PortN and
    // selects every row, whatever ports the entry granted before.
    EXPECT_EQ(form.selected, std::vector<bool>(4, true));
    EXPECT_EQ(form.resultFlags(), 0x000F);
    form.selected = {false, true, false, true};
    // Row i sets bit i, so selecting rows 2 and 4 gives 0x0002 | 0x0008 = 0x000A.
    EXPECT_EQ(form.resultFlags(), 0x000A);
    form.load(0, 0, 16);
    // Sixteen selected rows fill all 16 bits, giving 0xFFFF.
    EXPECT_EQ(form.resultFlags(), 0xFFFF);
}

}  // namespace
}  // namespace vexor::config
