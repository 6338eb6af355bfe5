// The pages of the Configuration sheet on real records: what they load, the checks on leaving,
// what OK writes into the working copy and which group bits it sets, and that the merge then
// carries exactly those groups.
#include "configurator/config/sheet_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/config/setting_values.h"
#include "configurator/config/tests/fixtures.h"
#include "configurator/config/tests/sheet_fixtures.h"
#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace {

using test::defaultServer;
using test::ip;

std::string labels(const std::vector<Choice>& choices) {
    std::string out;
    // Joins labels alone with bars, without values; no choices give "".
    for (const Choice& c : choices) out += std::string(out.empty() ? "" : "|") + c.label;
    return out;
}

// The second load argument presets the boxes, so Name and Gateway come up checked and IP does not;
// the third is the count of selected servers. The MAC shows as colon-separated uppercase hex and
// the serial padded to five digits, and a gateway that is not set shows blank.
TEST(NetworkPage, ShowsTheServer) {
    auto c1 = defaultServer(0x301, test::kFirmware2_3);
    c1->mac = {0x00, 0x90, 0xE8, 0x01, 0x0A, 0xFF};
    c1->serial = 42;
    NetworkPage page;
    page.load(*c1, kGroupName | kGroupGateway, 1);
    EXPECT_EQ(page.modelName, "VX-C1");
    EXPECT_EQ(page.mac, "00:90:E8:01:0A:FF");
    EXPECT_EQ(page.serial, "00042");
    EXPECT_TRUE(page.nameChecked);
    EXPECT_FALSE(page.ipChecked);
    EXPECT_TRUE(page.gatewayChecked);
    EXPECT_EQ(page.serverName, "Vexor");
    EXPECT_EQ(page.ip, "192.168.127.254");
    EXPECT_EQ(page.netmask, "255.255.255.0");
    EXPECT_EQ(page.gateway, "");  // not set
    EXPECT_STREQ(page.ipConfigCaption, "IP Configuration");
    EXPECT_EQ(labels(page.ipConfigChoices), "Static IP |DHCP      |DHCP/BootP|BootP     ");

    // With three servers selected, the per-server MAC and serial show "(Multiple selected)" in
    // place of one server's values.
    page.load(*c1, 0, 3);
    EXPECT_EQ(page.mac, "(Multiple selected)");
    EXPECT_EQ(page.serial, "(Multiple selected)");

    // A 311 below 2.3 knows DHCP on or off only.
    DefaultRecordOptions dhcp;
    // Firmware 2.2 on a 311 picks the Dhcp table; the stored ipConfig of 1 selects its row 1,
    // "Enable ".
    dhcp.ipConfig = 1;
    auto b1 = defaultServer(0x311, test::kFirmware2_2, dhcp);
    page.load(*b1, 0, 1);
    EXPECT_STREQ(page.ipConfigCaption, "DHCP");
    EXPECT_EQ(labels(page.ipConfigChoices), "Disable|Enable ");
    EXPECT_EQ(page.ipConfigRow, 1);
    EXPECT_TRUE(page.ipConfigEnabled);
}

TEST(NetworkPage, ChecksOnLeaving) {
    using F = NetworkPage::Entry;
    struct Case {
        const char* ip;
        const char* netmask;
        const char* gateway;
        std::optional<F> refused;  // the entry that takes the focus
    };
    const Case cases[] = {
        {"192.168.1.10", "255.255.255.0", "", std::nullopt},
        {"192.168.1.10", "255.255.255.0", "0.0.0.0", std::nullopt},
        {"192.168.1.10", "255.255.255.0", "255.255.255.255", std::nullopt},
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", std::nullopt},
        {"192.168.1.0", "255.255.255.0", "", F::Ip},
        {"192.168.1.255", "255.255.255.0", "", F::Ip},
        {"", "255.255.255.0", "", F::Ip},  // a blank address reads 0.0.0.0
        {"192.168.1.10", "255.255.255.0", "192.168.1.0", F::Gateway},
        {"192.168.1.10", "255.255.255.0", "192.168.1.255", F::Gateway},
        {"192.168.1.300", "255.255.255.0", "", F::Ip},
        {"192.168.1.10", "255.255.256.0", "", F::Netmask},
        {"192.168.1.0", "255.255.255.0", "192.168.1.0", F::Ip},  // the address comes first
    };
    // One page serves every case; all three entries are overwritten on each pass.
    NetworkPage page;
    for (const Case& c : cases) {
        page.ip = c.ip;
        page.netmask = c.netmask;
        page.gateway = c.gateway;
        const auto refusal = page.refusal();
        // Only the refused entry is compared; an accepted case must give no refusal.
        EXPECT_EQ(refusal ? std::optional(refusal->entry) : std::nullopt, c.refused)
            << c.ip << " / " << c.gateway;
        const auto message = page.leave();
        EXPECT_EQ(message.value_or("ok"), c.refused ? "IP address is invalid." : "ok")
            << c.ip << " / " << c.gateway;
    }
}

// store writes only the checked groups and returns their bits. With the IP and netmask boxes
// clear, the record keeps its default address and mask even though the entries were edited. Row 2
// of IpConfig is written as 2.
TEST(NetworkPage, WritesTheCheckedGroups) {
    auto c1 = defaultServer(0x301, test::kFirmware2_3);
    NetworkPage page;
    page.load(*c1, 0, 1);
    page.serverName = "Bin 7";
    page.ip = "10.0.0.5";
    page.netmask = "255.0.0.0";
    page.gateway = "0.0.0.0";
    page.ipConfigRow = 2;
    page.gatewayChecked = page.ipConfigChecked = page.nameChecked = true;
    EXPECT_EQ(page.store(*c1), kGroupName | kGroupGateway | kGroupIpConfig);
    EXPECT_EQ(readText(*c1, kCodeServerName), "Bin 7");
    EXPECT_EQ(readAddress(*c1, kCodeIpAddress), ip("192.168.127.254"));  // box clear
    EXPECT_EQ(readAddress(*c1, kCodeNetmask), ip("255.255.255.0"));
    EXPECT_EQ(readAddress(*c1, kCodeGateway), kNoAddress);  // 0.0.0.0 is written as no gateway
    EXPECT_EQ(readNumber(*c1, kCodeIpConfig), 2u);

    page.gateway = "";
    writeAddress(*c1, kCodeGateway, 0, ip("10.0.0.1"));
    page.ipChecked = page.netmaskChecked = true;
    EXPECT_EQ(page.store(*c1),
              kGroupName | kGroupIp | kGroupNetmask | kGroupGateway | kGroupIpConfig);
    EXPECT_EQ(readAddress(*c1, kCodeIpAddress), ip("10.0.0.5"));
    EXPECT_EQ(readAddress(*c1, kCodeNetmask), ip("255.0.0.0"));
    EXPECT_EQ(readAddress(*c1, kCodeGateway), kNoAddress);
}

// The page keeps its own per-port mode buffer filled by load; port 3 is set to UDP first, so the
// buffer is seen to follow each port's slot. The choices are the 0x334 modes, and port labels
// count from 1.
TEST(OpModePage, PerPortBufferAndMoreSettings) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    writeNumber(*d4, kCodeOpMode, 3, kModeUdp);
    OpModePage page;
    page.load(*d4, kGroupOpMode);
    ASSERT_EQ(page.portCount(), 4);
    EXPECT_EQ(page.modeText(0), "TCP Server");
    EXPECT_EQ(page.modeText(3), "UDP Server/Client");
    EXPECT_EQ(labels(page.choices),
              "Host Based / Driver Mode|TCP Server|TCP Client|UDP Server/Client");
    EXPECT_EQ(page.portLabel(), "Port 1");

    page.selectPort(1);
    EXPECT_EQ(page.portLabel(), "Port 2");
    // modeRow is the row within the page's filtered choices: TCP Server is row 1 of the four.
    EXPECT_EQ(page.modeRow(), 1);
    // chooseMode takes a row of those choices, so row 2 is TCP Client; only the buffer changes.
    page.chooseMode(2);  // TCP Client, in the page's buffer only
    EXPECT_EQ(page.modeText(1), "TCP Client");
    EXPECT_EQ(readNumber(*d4, kCodeOpMode, 1), kModeTcpServer);

    // More Settings follows the page's mode, not the record's.
    const auto form = page.moreSettings(*d4);
    ASSERT_TRUE(form);
    EXPECT_STREQ(form->layout->title, "TCP Client");

    // A mode outside the table shows the table's first row.
    page.modes[2] = 0x7F;
    EXPECT_EQ(page.modeText(2), "Host Based / Driver Mode");
    page.selectPort(2);
    EXPECT_FALSE(page.moreSettings(*d4));
    page.modes[2] = kModeHostBased;

    // store writes every port's buffered mode, including port 2's restored one and port 3's loaded
    // UDP.
    EXPECT_EQ(page.store(*d4), kGroupOpMode);
    const std::uint8_t expected[] = {kModeTcpServer, kModeTcpClient, kModeHostBased, kModeUdp};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(readNumber(*d4, kCodeOpMode, p), expected[p]) << p;
}

TEST(SerialPage, PerPortBufferRowsAndWriting) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    // The interface of every port is set to RS-422 so port 0's text has a known last field.
    for (int p = 0; p < 4; ++p) writeNumber(*d4, kCodeInterface, p, kInterfaceRs422);
    SerialPage page;
    page.load(*d4, kGroupSerial);
    EXPECT_TRUE(page.interfaceEnabled);
    EXPECT_EQ(page.rowText(0), "9600,N-8-1,None,FIFO Enable,RS-422");
    // 0x334 offers the Flow2 rows for flow control.
    EXPECT_EQ(labels(page.choices(SheetChoice::FlowControl)), "None|RTS/CTS|Xon/Xoff");

    page.selectPort(1);
    // Finds the row by its label so no row number is hard-coded; a missing label fails the test.
    auto choose = [&](SheetChoice choice, const char* label) {
        const auto rows = page.choices(choice);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (std::string(rows[i].label) == label)
                return page.choose(choice, static_cast<int>(i));
        FAIL() << label;
    };
    choose(SheetChoice::BaudRate, "115200");
    choose(SheetChoice::Parity, "Odd");
    choose(SheetChoice::DataBits, "7");
    choose(SheetChoice::StopBits, "1.5");
    choose(SheetChoice::FlowControl, "RTS/CTS");
    choose(SheetChoice::UartFifo, "Disable");
    choose(SheetChoice::Interface, "RS-485 RTS");
    // row gives the selected port's chosen row: 115200 is row 13 of the baud table.
    EXPECT_EQ(page.row(SheetChoice::BaudRate), 13);
    EXPECT_EQ(page.rowText(1), "115200,O-7-1.5,RTS/CTS,FIFO Disable,RS-485 RTS");
    // The record still holds baud value 9 (9600) for port 1 until store runs.
    EXPECT_EQ(readNumber(*d4, kCodeBaudRate, 1), 9u);  // nothing written before OK

    // store writes all ports from the buffer; ports 0, 2 and 3 keep what load read.
    EXPECT_EQ(page.store(*d4), kGroupSerial);
    EXPECT_EQ(portSettingsText(*d4, 1), "115200,O-7-1.5,RTS/CTS,FIFO Disable,RS-485 RTS");
    for (int p : {0, 2, 3})
        EXPECT_EQ(portSettingsText(*d4, p), "9600,N-8-1,None,FIFO Enable,RS-422") << p;

    auto c1 = defaultServer(0x301, test::kFirmware2_3);
    // Reloading the same page for a one-port 0x301 with mask 0 leaves the interface fixed and the
    // box clear, so store writes nothing and returns 0.
    page.load(*c1, 0);
    EXPECT_FALSE(page.interfaceEnabled);
    EXPECT_EQ(page.portCount(), 1);
    EXPECT_EQ(page.store(*c1), 0u);
}

TEST(AccessPage, DropsEntriesWithoutAnExistingPort) {
    // Entry 1 has flags 0x0006, naming only ports this one-port server lacks, so load drops it and
    // keeps entry 2. The first node shows the server's own address, and an entry with no netmask
    // goes in at the root.
    test::Rec r(0x301, test::kFirmware2_3, 1);
    r.addr(kCodeIpAddress, "192.168.5.5");
    r.access(1, "10.0.0.9", "255.255.255.255", 0x0006);  // ports 2 and 3 of a one-port server
    r.access(2, "10.0.0.0", "255.255.255.0", 0x0001);
    AccessPage page;
    page.load(*r.s, kGroupAccess);
    ASSERT_EQ(page.list.entries().size(), 1u);
    EXPECT_EQ(page.list.nodes()[0].text, "192.168.5.5");
    ASSERT_TRUE(page.list.addEntry(ip("10.1.0.1"), kNoAddress));  // at the root
    EXPECT_EQ(page.store(*r.s), kGroupAccess);

    // Read back, entries start at offset 6, each 10 bytes: big-endian address, big-endian netmask,
    // little-endian port flags. The kept entry now fills the first slot (flags at 14), the added
    // one the second (flags at 24), and the third slot at 26 is cleared, with flags at 34.
    const auto b = readBlock(*r.s, kCodeAccessTable, kAccessTableSize);
    EXPECT_EQ(be32(b, 6), ip("10.0.0.0"));
    EXPECT_EQ(le16(b, 14), 0x0001);
    EXPECT_EQ(be32(b, 16), ip("10.1.0.1"));
    EXPECT_EQ(le16(b, 24), kAllPortFlags);
    EXPECT_EQ(be32(b, 26), kNoAddress);  // the dropped entry's place is empty
    EXPECT_EQ(be32(b, 30), kNoAddress);
    EXPECT_EQ(le16(b, 34), 0);
}

TEST(PasswordPage, ConfirmationAndImport) {
    test::Rec r(0x301, test::kFirmware2_3, 1);
    r.text(kCodePassword, "fromfile");
    PasswordPage page;
    // The fields are filled from the record only when the password group is set and the last
    // argument is true; either alone leaves them blank.
    page.load(*r.s, kGroupPassword, true);
    EXPECT_EQ(page.newPassword, "fromfile");
    EXPECT_EQ(page.confirmPassword, "fromfile");
    page.load(*r.s, kGroupPassword, false);
    EXPECT_EQ(page.newPassword, "");
    page.load(*r.s, 0, true);
    EXPECT_EQ(page.newPassword, "");

    page.checked = true;
    page.newPassword = "abc";
    page.confirmPassword = "abd";
    // A mismatch is refused only while the box is checked; two empty fields match, and store then
    // writes an empty password.
    EXPECT_EQ(page.leave().value_or(""), "New password and new password confirmation don't match!");
    page.checked = false;
    EXPECT_EQ(page.leave(), std::nullopt);

    page.checked = true;
    page.newPassword = page.confirmPassword = "";
    EXPECT_EQ(page.leave(), std::nullopt);
    EXPECT_EQ(page.store(*r.s), kGroupPassword);
    EXPECT_EQ(readText(*r.s, kCodePassword), "");
}

TEST(ConfigurationSheet, CancelAndRefusedOkLeaveTheWorkingCopy) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    const auto before = d4->configRecord;
    ConfigurationSheet sheet;
    // open takes the record, the initial group mask, the server count and the import flag. Each
    // page is edited below without touching the record, and the copied detail form is changed but
    // never accepted.
    sheet.open(*d4, 0, 1, false);
    sheet.network.nameChecked = true;
    sheet.network.serverName = "Edited";
    sheet.opMode.checked = true;
    sheet.opMode.chooseMode(0);
    sheet.serial.checked = true;
    sheet.serial.choose(SheetChoice::BaudRate, 0);
    sheet.access.checked = true;
    sheet.access.list.addEntry(ip("10.0.0.1"), kNoAddress);
    sheet.password.checked = true;
    sheet.password.newPassword = "x";
    DetailForm details = *sheet.opMode.moreSettings(sheet.working());
    ASSERT_STREQ(details.layout->title, "Host Based / Driver Mode");  // the page's new mode
    details.text[static_cast<std::size_t>(details.field(kCodeHostAlive))] = "9";
    EXPECT_EQ(d4->configRecord, before);  // Cancel: the edits never reached it

    // The argument is the current page; the password mismatch refuses OK, gives its message and
    // leaves the record as it was.
    const auto refused = sheet.accept(SheetPage::Password);  // confirmation differs
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.message, "New password and new password confirmation don't match!");
    EXPECT_EQ(d4->configRecord, before);

    sheet.password.confirmPassword = "x";
    const auto ok = sheet.accept(SheetPage::Password);
    EXPECT_TRUE(ok.accepted);
    // Only boxes that were checked contribute bits: Name from the network page, not IP, netmask or
    // gateway. Baud row 0 is stored as value 0.
    EXPECT_EQ(ok.mask, kGroupName | kGroupOpMode | kGroupSerial | kGroupAccess | kGroupPassword);
    EXPECT_EQ(readText(*d4, kCodeServerName), "Edited");
    EXPECT_EQ(readNumber(*d4, kCodeOpMode, 0), kModeHostBased);
    EXPECT_EQ(readNumber(*d4, kCodeBaudRate, 0), 0u);
    EXPECT_EQ(readText(*d4, kCodePassword), "x");
}

TEST(ConfigurationSheet, WritesPageByPageAndPortByPort) {
    auto d4 = defaultServer(0x334, test::kFirmware2_3);
    ConfigurationSheet sheet;
    // A mask of all ones checks every box. The recorder is bound after open, so it sees only the
    // writes made by accept: five network codes, four op-mode writes, seven serial codes for each
    // of four ports, then the access table and password, 39 calls in that order.
    sheet.open(*d4, ~0u, 1, false);
    std::vector<int> expected = {kCodeServerName, kCodeIpAddress, kCodeNetmask, kCodeGateway,
                                 kCodeIpConfig};
    expected.insert(expected.end(), 4, kCodeOpMode);
    for (int p = 0; p < 4; ++p)
        expected.insert(expected.end(), {kCodeBaudRate, kCodeParity, kCodeDataBits, kCodeStopBits,
                                         kCodeFlowControl, kCodeUartFifo, kCodeInterface});
    expected.insert(expected.end(), {kCodeAccessTable, kCodePassword});

    test::SetRecorder recorder(*d4);
    const auto ok = sheet.accept(SheetPage::Access);
    ASSERT_TRUE(ok.accepted);
    EXPECT_EQ(ok.mask, kGroupName | kGroupIp | kGroupNetmask | kGroupGateway | kGroupIpConfig |
                           kGroupOpMode | kGroupSerial | kGroupAccess | kGroupPassword);
    EXPECT_EQ(test::SetRecorder::codes(), expected);
}

TEST(ConfigurationSheet, InitialMaskPresetsTheBoxes) {
    auto c1 = defaultServer(0x301, test::kFirmware2_3);
    ConfigurationSheet sheet;
    // The initial mask sets exactly the matching boxes, and OK with no edits returns that same
    // mask; the last argument turns on import mode.
    sheet.open(*c1, kGroupIp | kGroupSerial | kGroupPassword, 1, true);
    EXPECT_TRUE(sheet.network.ipChecked);
    EXPECT_FALSE(sheet.network.nameChecked);
    EXPECT_FALSE(sheet.opMode.checked);
    EXPECT_TRUE(sheet.serial.checked);
    EXPECT_FALSE(sheet.access.checked);
    EXPECT_TRUE(sheet.password.checked);
    EXPECT_TRUE(sheet.importMode());
    const auto ok = sheet.accept(SheetPage::Network);
    EXPECT_EQ(ok.mask, kGroupIp | kGroupSerial | kGroupPassword);
}

// More Settings writes into the working copy at once; without "Change OP_Mode" the merge leaves
// the servers' mode settings alone.
TEST(ConfigurationSheet, MoreSettingsKeptButNotAppliedWithoutTheModeBox) {
    // form.accept writes port 1's TCP port into the working record at once and returns no message.
    // The merge carries it to another server only when the OP mode box puts kGroupOpMode in the
    // mask; otherwise that server keeps its default 4002, and port 0 stays 4001 either way.
    for (bool modeBox : {false, true}) {
        SCOPED_TRACE(modeBox);
        auto working = defaultServer(0x334, test::kFirmware2_3);
        ConfigurationSheet sheet;
        sheet.open(*working, 0, 1, false);
        sheet.opMode.checked = modeBox;
        sheet.opMode.selectPort(1);
        DetailForm form = *sheet.opMode.moreSettings(sheet.working());
        form.text[static_cast<std::size_t>(form.field(kCodeServerTcpPort))] = "6001";
        ASSERT_EQ(form.accept(sheet.working(), sheet.opMode.currentPort), std::nullopt);
        EXPECT_EQ(readNumber(*working, kCodeServerTcpPort, 1), 6001u);

        const auto ok = sheet.accept(SheetPage::OpMode);
        EXPECT_EQ((ok.mask & kGroupOpMode) != 0, modeBox);
        auto server = defaultServer(0x334, test::kFirmware2_3);
        ASSERT_TRUE(mergeConfiguration(*server, *working, ok.mask));
        EXPECT_EQ(readNumber(*server, kCodeServerTcpPort, 1), modeBox ? 6001u : 4002u);
        EXPECT_EQ(readNumber(*server, kCodeServerTcpPort, 0), 4001u);
    }
}

// Three selected servers: the template's checked groups reach each one, port by port, and what
// was not checked stays each server's own.
TEST(ConfigurationSheet, ThreeServersGetTheCheckedGroups) {
    auto working = defaultServer(0x334, test::kFirmware2_3);
    ConfigurationSheet sheet;
    // With three servers the template's IP entry is edited, but its box stays clear, so each
    // server keeps its own address; only Name and port 2's baud row 13 are carried.
    sheet.open(*working, 0, 3, false);
    EXPECT_EQ(sheet.network.mac, "(Multiple selected)");
    sheet.network.nameChecked = true;
    sheet.network.serverName = "Bank";
    sheet.network.ip = "10.0.0.1";  // box clear: not applied
    sheet.serial.checked = true;
    sheet.serial.selectPort(2);
    sheet.serial.choose(SheetChoice::BaudRate, 13);
    const auto ok = sheet.accept(SheetPage::Serial);
    ASSERT_TRUE(ok.accepted);
    EXPECT_EQ(ok.mask, kGroupName | kGroupSerial);

    for (int n = 1; n <= 3; ++n) {
        DefaultRecordOptions own;
        own.address = ip("192.168.1.0") + static_cast<std::uint32_t>(n);
        own.firstTcpPort = static_cast<std::uint16_t>(5000 + 10 * n);
        auto server = defaultServer(0x334, test::kFirmware2_3, own);
        ASSERT_TRUE(mergeConfiguration(*server, *working, ok.mask));
        EXPECT_EQ(readText(*server, kCodeServerName), "Bank");
        EXPECT_EQ(readAddress(*server, kCodeIpAddress), own.address);
        EXPECT_EQ(readNumber(*server, kCodeBaudRate, 2), 13u);
        EXPECT_EQ(readNumber(*server, kCodeBaudRate, 1), 9u);
        EXPECT_EQ(readNumber(*server, kCodeServerTcpPort, 3), own.firstTcpPort + 3u);
    }
}

}  // namespace
}  // namespace vexor::config
