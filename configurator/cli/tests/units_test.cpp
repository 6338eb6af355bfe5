// The parts of vxcfg that need no server: the command line, texts, the port-wise
// merge routines, the settings view and the backups.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "configurator/cli/cli.h"
#include "configurator/cli/options.h"
#include "configurator/cli/password.h"
#include "configurator/cli/settings_view.h"
#include "configurator/cli/text.h"
#include "configurator/config/default_record.h"
#include "configurator/config/device_text.h"
#include "configurator/config/families.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/tasks/backup.h"

namespace vexor::cli {
namespace {

using tasks::backupFolder;
using tasks::writeBackup;
using ::testing::HasSubstr;

// Each case runs the command line with its own streams. A usage error must return kExitUsage, name
// its reason on the error stream, follow it with the usage text and leave standard output empty.
// --help instead returns kExitOk and prints the usage on standard output.
TEST(CommandLine, BadUsageExitsTwoWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // The reasons are matched as substrings, so a short reason such as "bad address" or "not both"
    // checks only part of the message. The cases cover a missing or unknown command, a repeated
    // option, a missing or extra server, an octet of 300, the broadcast address, a five-pair MAC,
    // --ip with --mac, a password in either spelling, options given to the wrong command, a
    // missing option value and numbers out of range.
    const Case cases[] = {
        {{}, "no command"},
        {{"frobnicate"},
         "unknown command \"frobnicate\" (commands: search, show, export, import, unlock, upgrade, "
         "help)"},
        {{"unlock", "--ip", "10.0.0.1", "--ip", "10.0.0.2"}, "--ip: given twice"},
        {{"show"}, "show needs --ip or --mac"},
        {{"show", "--ip", "10.0.0.1,10.0.0.2"}, "show takes one server"},
        {{"export", "--ip", "10.0.0.1"}, "export needs --file"},
        {{"unlock", "--ip", "10.0.0.300"}, "bad address \"10.0.0.300\""},
        {{"unlock", "--ip", "255.255.255.255"}, "bad address"},
        {{"unlock", "--mac", "02:7C:4B:04:30"}, "bad MAC address"},
        {{"unlock", "--ip", "10.0.0.1", "--mac", "02:7C:4B:04:30:39"}, "not both"},
        {{"unlock", "--ip", "10.0.0.1", "--password", "x"}, "never taken from the command line"},
        {{"unlock", "--ip", "10.0.0.1", "--password=x"}, "never taken from the command line"},
        {{"search", "--dry-run"}, "--dry-run goes with import"},
        {{"show", "--ip", "10.0.0.1", "--json"}, "--json goes with search"},
        {{"search", "--file", "x"}, "--file does not go with search"},
        {{"search", "--ip"}, "--ip: 1 required ADDRS missing"},
        {{"search", "--udp-port", "70000"},
         "--udp-port: '70000' is not a whole number from 1 to 65535"},
        {{"search", "--search-ms", "-5"},
         "--search-ms: '-5' is not a whole number from 1 to 3600000"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        // The streamed reason labels a failure with the case that caused it.
        EXPECT_EQ(run(c.args, out, err), kExitUsage) << c.reason;
        EXPECT_THAT(err.str(), HasSubstr(c.reason));
        EXPECT_THAT(err.str(), HasSubstr("Usage: vxcfg"));
        EXPECT_TRUE(out.str().empty());
    }
    std::ostringstream out, err;
    EXPECT_EQ(run({"--help"}, out, err), kExitOk);
    EXPECT_THAT(out.str(),
                HasSubstr("vxcfg import (--ip ADDRS | --mac MACS) --file FILE [--dry-run]"));
}

// Addresses go into the options in network order, as the records hold them; MAC addresses may
// separate their pairs with ':' or '-'. Repeats are listed once.
TEST(CommandLine, AddressesAndMacAddressesInTheirAcceptedForms) {
    Options macs;
    // Both entries name the same six bytes, one in mixed case with mixed separators, so the parsed
    // list holds a single MAC.
    EXPECT_EQ(parseOptions({"unlock", "--mac", "02:7c:4B-04:30:39,02-7C-4B-04-30-39"}, macs), "");
    EXPECT_EQ(macs.macs, (std::vector<ov::MacAddress>{{0x02, 0x7C, 0x4B, 0x04, 0x30, 0x39}}));
    Options ips;
    EXPECT_EQ(parseOptions({"unlock", "--ip", "10.1.2.3,10.1.2.4,10.1.2.3"}, ips), "");
    EXPECT_EQ(ips.addresses, (std::vector<std::uint32_t>{htonl(0x0A010203), htonl(0x0A010204)}));
}

TEST(Texts, JsonAndTerminalSafety) {
    EXPECT_EQ(jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(jsonString("caf\xC3\xA9"), "\"caf\xC3\xA9\"");             // valid UTF-8 passes
    EXPECT_EQ(jsonString("caf\xE9"), "\"caf\\u00e9\"");                  // Latin-1 byte escaped
    // Each byte of a sequence that is not accepted as UTF-8 is escaped alone, as the code point
    // equal to its value.
    EXPECT_EQ(jsonString("\xED\xA0\x80"), "\"\\u00ed\\u00a0\\u0080\"");  // no surrogates
    // A server's text is its record's Windows-1252 bytes: decoded for the terminal and for JSON,
    // and no control that a terminal would obey (C0, DEL, and the C1 controls that the five
    // unassigned bytes decode to) reaches it.
    const struct {
        // device holds the record's raw bytes. display is what displayText makes of them, and json
        // is what jsonString makes of them after decodeDeviceText.
        const char* device;
        const char* display;
        const char* json;
    } texts[] = {
        {"ok\x1b[2Jx\x7f", "ok\\x1B[2Jx\\x7F", "\"ok\\u001b[2Jx\\u007f\""},
        {"a\x81\x8D\x8F\x90\x9D", "a\\x81\\x8D\\x8F\\x90\\x9D",
         "\"a\\u0081\\u008d\\u008f\\u0090\\u009d\""},
        // 0x9B is a letter here, not the CSI it would be in Latin-1.
        {"a\x9B"
         "2J",
         "a›2J", "\"a›2J\""},
        {"M\xFCller \x80\xA0", "Müller €\u00A0", "\"Müller €\u00A0\""},
        // Bytes that would be UTF-8 are two characters of the record.
        {"caf\xC3\xA9", "cafÃ©", "\"cafÃ©\""},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(displayText(t.device), t.display) << t.device;
        EXPECT_EQ(jsonString(config::decodeDeviceText(t.device)), t.json) << t.device;
    }
}

// A record as a server of the model would hold it, with its routines bound.
std::unique_ptr<ServerRecord> recordOf(std::uint16_t model, std::uint32_t firmware,
                                       std::uint32_t ports) {
    auto r = std::make_unique<ServerRecord>();
    r->model = model;
    r->firmware = firmware;
    r->portCount = ports;
    // The family picked by model and firmware supplies the get and set routines that the tests
    // call on this record.
    r->family = config::findFamily(model, firmware);
    // The masks are copied only when the model table knows the model; otherwise they keep their
    // default values.
    if (const ModelEntry* m = findModel(model)) {
        r->interfaceMask = m->interfaceMask;
        r->featureMask = m->featureMask;
        r->opModeMask = m->opModeMask;
    }
    const auto bytes = config::makeDefaultRecord(model, firmware);
    // std::copy does not check bounds, so configRecord must be at least as long as the default
    // record.
    std::copy(bytes.begin(), bytes.end(), r->configRecord.begin());
    return r;
}

// Reads the whole server-TCP-port setting into a kMaxSettingValue buffer. It returns one value per
// port slot of the family, which can be more than the record's portCount.
std::vector<std::uint16_t> tcpPorts(const ServerRecord& r) {
    std::vector<std::uint8_t> out(kMaxSettingValue);
    r.family->get(r.configRecord, kCodeServerTcpPort, 0, out);
    std::vector<std::uint16_t> ports;
    for (int p = 0; p < config::portSlots(r.family); ++p)
        ports.push_back(static_cast<std::uint16_t>(out[2 * p] | out[2 * p + 1] << 8));
    return ports;
}

TEST(Merge, EveryPortKeepsItsOwnValue) {
    // A 4-port model and an 8-port model, so the merge is checked at both port counts.
    for (const auto& [model, firmware, ports] :
         {std::tuple{0x304, 0x02030000u, 4u}, std::tuple{0x308, 0x01240000u, 8u}}) {
        auto server = recordOf(static_cast<std::uint16_t>(model), firmware, ports);
        auto edited = std::make_unique<ServerRecord>(*server);
        const std::uint8_t port3[2] = {0x0F, 0x27};  // 9999
        // Index 2 is the third port, which is why got[2] is expected to be 9999 below.
        edited->family->set(edited->configRecord, kCodeServerTcpPort, 2,
                            std::span<const std::uint8_t>(port3));
        std::vector<std::uint16_t> want = tcpPorts(*edited);
        // If the defaults gave every port the same TCP port, a merge that copied one value to all
        // ports would pass unnoticed.
        ASSERT_NE(want[0], want[1]) << "the default record gives each port its own TCP port";

        auto working = std::make_unique<ServerRecord>(*server);
        // The edits are merged into a fresh copy of the server using only the op-mode and serial
        // groups, and the merge must report success.
        ASSERT_TRUE(mergeConfiguration(*working, *edited, kGroupOpMode | kGroupSerial));
        // Slots beyond the port count are not carried.
        std::vector<std::uint16_t> got = tcpPorts(*working);
        // Only the first `ports` entries are compared, because tcpPorts returns every slot of the
        // family.
        EXPECT_EQ(std::vector(got.begin(), got.begin() + ports),
                  std::vector(want.begin(), want.begin() + ports))
            << std::hex << model;
        EXPECT_EQ(got[2], 9999);
    }
}

TEST(SettingsView, ShowGroupsLikeTheSheetAndHidesSecrets) {
    auto r = recordOf(0x302, 0x02030000, 2);
    r->replyAddress = r->reportedAddress = ov::parseDotted("10.0.0.7")->networkOrder();
    r->passwordSet = 1;
    r->flags = kFlagLocked;
    // The name holds an escape sequence, which the view must print as \x1B text. sizeof includes
    // the terminating zero, so the stored name ends in a zero byte.
    const char name[] = "North\x1b[0m";
    r->family->set(r->configRecord, kCodeServerName, 0,
                   std::span(reinterpret_cast<const std::uint8_t*>(name), sizeof name));
    const char secret[] = "hush";
    r->family->set(r->configRecord, kCodePassword, 0,
                   std::span(reinterpret_cast<const std::uint8_t*>(secret), sizeof secret));
    const std::string shown = renderShow(*r);
    // Labels are padded to fixed columns. The status comes from flags and the model name from the
    // model number.
    EXPECT_THAT(shown, HasSubstr("Model          VX-C2\n"));
    EXPECT_THAT(shown, HasSubstr("Status         Locked\n"));
    EXPECT_THAT(shown, HasSubstr("  Server Name                   North\\x1B[0m\n"));
    EXPECT_THAT(shown, HasSubstr("  Port 2                        TCP Server\n"));
    EXPECT_THAT(shown,
                HasSubstr("  Port 1                        9600,N-8-1,None,FIFO Enable,RS-232\n"));
    EXPECT_THAT(shown, HasSubstr("[Access Control]\n  (no entries)\n"));
    // A stored password is shown only as "(set)", and the next check proves its text appears
    // nowhere in the view.
    EXPECT_THAT(shown, HasSubstr("  Password                      (set)\n"));
    EXPECT_THAT(shown, ::testing::Not(HasSubstr("hush")));
    // This model offers no pair connection: its sections are not shown.
    EXPECT_THAT(shown, ::testing::Not(HasSubstr("Pair Connection")));

    // The copy changes three settings: the password, the baud rate of port 2 and the first
    // access-table entry.
    auto after = std::make_unique<ServerRecord>(*r);
    const char other[] = "loud";
    after->family->set(after->configRecord, kCodePassword, 0,
                       std::span(reinterpret_cast<const std::uint8_t*>(other), sizeof other));
    const std::uint8_t baud[1] = {13};
    // Index 1 addresses Port 2, and the expected diff shows the value 13 as 115200.
    after->family->set(after->configRecord, kCodeBaudRate, 1, std::span<const std::uint8_t>(baud));
    std::uint8_t table[kAccessTableSize] = {64, 0, 0, 0, 64, 0, 10, 0, 0, 0, 255, 0, 0, 0, 2, 0};
    after->family->set(after->configRecord, kCodeAccessTable, 0,
                       std::span<const std::uint8_t>(table));
    // The diff lines follow the order of the sheet, not the order of the edits: the baud rate was
    // set second but is listed first. A changed password appears only as "(changed)".
    EXPECT_EQ(diffSettings(*r, *after),
              (std::vector<std::string>{"Port 2 / Baud Rate: 9600 -> 115200",
                                        "Password: (set) -> (changed)",
                                        "Access entry 1: (none) -> 10.0.0.0 255.0.0.0 ports 2"}));
    // The names follow a fixed order whatever the order of the bits in the mask, so Password,
    // given first here, comes last.
    EXPECT_EQ(groupNames(kGroupPassword | kGroupName | kGroupSerial),
              "Server Name, Serial Settings, Password");
}

// Once read, the password leaves the environment: helper programs that vxcfg starts inherit it,
// and /proc/PID/environ shows the environment's original memory.
TEST(Password, VariableLeavesTheEnvironmentOnceRead) {
    setenv(kPasswordVariable, "env-secret", 1);
    // With no password file, the password comes from the variable named by kPasswordVariable.
    const PasswordResult r = obtainPassword(std::nullopt, false);
    ASSERT_TRUE(r.password);
    EXPECT_EQ(*r.password, "env-secret");
    EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
    // Later commands of the same run still have it.
    EXPECT_EQ(obtainPassword(std::nullopt, false).password, "env-secret");
}

// The typed password goes to the servers as they hold it, Windows-1252, or is refused naming the
// character they cannot hold; the limit counts characters, not UTF-8 bytes.
TEST(Password, TypedAsUtf8HeldAsTheServersHoldIt) {
    const std::string file = ::testing::TempDir() + "vxcfg_password_" + std::to_string(getpid());
    // "Grünxxxxxxxxxxxx" is 16 characters but 17 UTF-8 bytes, so it passes, while one more x
    // fails. The line ending, whether \n or \r\n, is not part of the password, and ü and € become
    // the single bytes 0xFC and 0x80.
    const struct {
        std::string content;
        std::optional<std::string> password;
        const char* error;
    } cases[] = {
        {"Grünxxxxxxxxxxxx\n", "Gr\xFCnxxxxxxxxxxxx", ""},
        {"pass€\r\n", "pass\x80", ""},
        {"Łukasz\n", std::nullopt,
         "the password from the password file holds a character the servers cannot store "
         "(character 1;"},
        {"abŁ\n", std::nullopt, "(character 3;"},
        {"Grünxxxxxxxxxxxxx\n", std::nullopt, "is longer than 16 characters"},
        {"gr\xFCn\n", std::nullopt, "is not UTF-8 text (after character 2)"},
    };
    for (const auto& c : cases) {
        // Mode "w" truncates, so each case reads only its own content.
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.content.c_str(), f);
        std::fclose(f);
        chmod(file.c_str(), 0600);
        const PasswordResult r = obtainPassword(file, false);
        EXPECT_EQ(r.password, c.password) << c.content;
        EXPECT_THAT(r.error, HasSubstr(c.error)) << c.content;
        // An empty c.error matches any error under HasSubstr, so this line is what proves that a
        // successful case has no error.
        EXPECT_EQ(r.error.empty(), c.password.has_value()) << c.content;
        // No message shows any of the password.
        for (const char* secret : {"Ł", "ukasz", "\xFC"})
            EXPECT_THAT(r.error, ::testing::Not(HasSubstr(secret))) << c.content;
    }
    // The file is removed once the cases are done.
    std::remove(file.c_str());
}

TEST(Backups, PrivateFolderPrivateFilesNeverOverwritten) {
    // The variables are put back afterwards: other tests of this program may look at them.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    const std::string state = ::testing::TempDir() + "vxcfg_backups_" + std::to_string(getpid());
    // Starting with no folder at all checks that writeBackup creates it and sets its mode.
    std::system(("rm -rf '" + state + "'").c_str());
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // An absolute XDG_STATE_HOME puts the backups directly under it.
    EXPECT_EQ(backupFolder(), state + "/vexor-configurator/backups");
    auto r = recordOf(0x311, 0x02030000, 1);
    r->mac = {0x02, 0x7C, 0x4B, 0x04, 0x30, 0x39};
    std::string error;
    // Two backups of the same record in a row must get different names. Each name starts with the
    // MAC as twelve uppercase hex digits followed by '-'.
    const std::string first = writeBackup(*r, error);
    const std::string second = writeBackup(*r, error);
    ASSERT_FALSE(first.empty()) << error;
    ASSERT_FALSE(second.empty()) << error;
    EXPECT_NE(first, second);
    EXPECT_THAT(first, HasSubstr("/vexor-configurator/backups/027C4B043039-"));
    struct stat st {};
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // The backup file is readable by its owner only, and the folder is open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(backupFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    setenv("XDG_STATE_HOME", "relative/path", 1);  // ignored, as the XDG rules say
    setenv("HOME", state.c_str(), 1);
    // With XDG_STATE_HOME ignored, the folder falls back to HOME/.local/state.
    EXPECT_EQ(backupFolder(), state + "/.local/state/vexor-configurator/backups");
    std::system(("rm -rf '" + state + "'").c_str());
    // A variable that had no value before is unset again rather than set to an empty string.
    for (const Saved& s : saved) {
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
        else
            unsetenv(s.name);
    }
}

}  // namespace
}  // namespace vexor::cli
