// vxcfg end to end against vexor-sim on 127.91.x.x loopback addresses: search by address, show,
// export, import with its dry run and backups, unlock, upgrade, and failing servers. Every test
// uses a subnet of its own, so the tests may run in parallel.
#include <dirent.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <thread>

#include "configurator/cli/tests/vxcfg_process.h"
#include "configurator/protocol/console.h"
#include "configurator/tasks/tests/sim_log.h"

namespace vexor::cli::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Not the default ports, to show that the hidden options reach the protocol library.
const std::vector<std::string> kPorts = {"--udp-port", "41029", "--tcp-port", "44000"};

std::string subnet(int n) {
    return "127.91." + std::to_string(n) + ".";
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    return names;
}

class Vxcfg : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(simPath().c_str(), X_OK) != 0) GTEST_SKIP() << simPath() << " is not built";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = ::testing::TempDir() + "vxcfg_" + name + "_" + std::to_string(getpid());
        std::system(("rm -rf '" + dir + "'").c_str());
        mkdir(dir.c_str(), 0700);
        backups = dir + "/state/vexor-configurator/backups";
    }
    void TearDown() override {
        sim.stop();
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Starts one simulator with these --server values; restarts are short. With a `log`, what
    // the servers answer goes there (sim_log.h).
    void startServers(const std::vector<std::string>& servers, const std::string& log = {}) {
        std::vector<std::string> args{"--restart-ms", "200"};
        args.insert(args.end(), kPorts.begin(), kPorts.end());
        for (const std::string& s : servers) {
            args.push_back("--server");
            args.push_back(s);
        }
        const bool started =
            sim.start(Sim::Vexor, args, servers.size(), vexor::testing::loggingShell(log));
        ASSERT_TRUE(started) << "vexor-sim did not start";
    }

    Outcome vxcfg(std::vector<std::string> args, Environment env = {}) {
        args.insert(args.begin(), vxcfgPath());
        args.insert(args.end(), kPorts.begin(), kPorts.end());
        args.insert(args.end(), {"--search-ms", "300"});
        env.emplace_back("XDG_STATE_HOME", dir + "/state");
        return runProgram(args, env);
    }

    std::string dir;
    std::string backups;
    SimProcess sim;
};

TEST_F(Vxcfg, SearchByAddressListsIdentityAndStatus) {
    const std::string net = subnet(1);
    startServers({net + "1,model=0x311,serial=12345,name=Dock 7",
                  net + "2,model=0x334,password=pw1",
                  net + "3,model=0x211,firmware=1.3,name=Say \"hi\"\\now"});

    const Outcome text = vxcfg({"search", "--ip", net + "1," + net + "2"});
    EXPECT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(text.lines().size(), 2u) << text.out;
    EXPECT_TRUE(std::regex_match(
        text.lines()[0],
        std::regex("VX-B1 +127\\.91\\.1\\.1 +02:7C:4B:04:30:39 +12345 +2\\.3 +Dock 7")))
        << text.lines()[0];
    EXPECT_TRUE(std::regex_match(text.lines()[1],
                                 std::regex("VX-D4 +127\\.91\\.1\\.2 +[0-9A-F:]{17} +[0-9]{5} "
                                            "+2\\.3 +Locked +.*")))
        << text.lines()[1];

    // A search never logs in, even with a password at hand: whoever answers a search could
    // collect the login digest. The JSON escapes what needs it.
    const Outcome json =
        vxcfg({"search", "--ip", net + "2," + net + "3", "--json"}, {{"VXCFG_PASSWORD", "pw1"}});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr("\"address\": \"127.91.1.2\""));
    EXPECT_THAT(json.out, HasSubstr("\"status\": \"Locked\""));
    EXPECT_THAT(json.out, Not(HasSubstr("Unlocked")));
    EXPECT_THAT(json.out, HasSubstr("\"model\": \"VX-A1\", \"modelCode\": \"0x211\""));
    EXPECT_THAT(json.out, HasSubstr("\"firmware\": \"1.3\""));
    EXPECT_THAT(json.out, HasSubstr("\"name\": \"Say \\\"hi\\\"\\\\now\""));
    EXPECT_EQ(json.out.front(), '[');
    EXPECT_EQ(json.out.substr(json.out.size() - 2), "]\n");
    EXPECT_THAT(json.out + json.err, Not(HasSubstr("pw1")));

    const std::string secretFile = dir + "/password";
    writeFile(secretFile, "pw1\n");
    const Outcome withFile = vxcfg({"search", "--ip", net + "2", "--password-file", secretFile});
    EXPECT_EQ(withFile.status, 2);
    EXPECT_THAT(withFile.err, HasSubstr("search never logs in"));

    // An address where nothing answers fails the search; the others are still listed.
    const Outcome missing = vxcfg({"search", "--ip", net + "1," + net + "9"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.lines().size(), 1u);
    EXPECT_THAT(missing.err, HasSubstr("127.91.1.9 - FAIL search: Specified Vexor not found."));
}

// A search of eleven servers runs in two batches; the eleventh answers slowly. The first ten rows
// are printed when their batch has ended, long before the command ends, and every row is in list
// order.
TEST_F(Vxcfg, SearchRowsStreamInListOrder) {
    const std::string net = subnet(7);
    std::vector<std::string> servers, addresses;
    for (int i = 1; i <= 11; ++i) {
        addresses.push_back(net + std::to_string(i));
        servers.push_back(addresses.back() + ",model=0x311,serial=" + std::to_string(500 + i) +
                          (i == 11 ? ",fault=delay,delay=250" : ""));
    }
    startServers(servers);
    std::string list;
    for (const std::string& a : addresses) list += (list.empty() ? "" : ",") + a;

    std::string command = "XDG_STATE_HOME='" + dir + "/state' '" + vxcfgPath() + "' search --ip " +
                          list + " --search-ms 300";
    for (const std::string& p : kPorts) command += " " + p;
    command += " 2>/dev/null </dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> rows;
    std::vector<std::chrono::steady_clock::time_point> at;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        rows.emplace_back(line);
        at.push_back(std::chrono::steady_clock::now());
    }
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(pclose(pipe), 0);
    ASSERT_EQ(rows.size(), 11u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_THAT(rows[i], HasSubstr(addresses[i] + " ")) << i;
    // The slow server's configuration load takes several delayed answers.
    EXPECT_GT(ended - at[9], std::chrono::milliseconds(400));
}

// One round per record layout: export, edit the name and a TCP port (of the second port where
// there are several, so that each port must keep its own values), dry run, import, confirm.
struct FamilyCase {
    const char* name;
    int subnet;
    const char* server;  // --server keys behind the address
    const char* key;     // the file line whose value is edited besides ServerName
    std::size_t value;   // which of the line's values (1: the first port's)
    // The settings the edit changes; %OLD% stands for the value the server had.
    std::vector<std::string> changes;
};

std::ostream& operator<<(std::ostream& os, const FamilyCase& c) {
    return os << c.name;
}

// Family 211 keeps one TCP port for every mode, family 303 one for TCP Server and Client.
const FamilyCase kFamilies[] = {
    {"f211_852",
     10,
     "model=0x211,firmware=1.3",
     "TCPport",
     1,
     {"Port 1 / TCP Server / TCP Port: %OLD% -> 4999",
      "Port 1 / TCP Client / TCP Port: %OLD% -> 4999",
      "Port 1 / Ethernet Modem / TCP Port: %OLD% -> 4999"}},
    {"f211_955",
     11,
     "model=0x8211,firmware=1.4",
     "TCPport",
     1,
     {"Port 1 / TCP Server / TCP Port: %OLD% -> 4999",
      "Port 1 / TCP Client / TCP Port: %OLD% -> 4999",
      "Port 1 / Ethernet Modem / TCP Port: %OLD% -> 4999"}},
    {"f311_1030",
     12,
     "model=0x311,firmware=2.2",
     "RAWTCPport",
     1,
     {"Port 1 / TCP Server / TCP Port: %OLD% -> 4999"}},
    {"f311_1139",
     13,
     "model=0x8311,firmware=2.3",
     "RAWTCPport",
     1,
     {"Port 1 / TCP Server / TCP Port: %OLD% -> 4999"}},
    {"f3xx",
     14,
     "model=0x334,firmware=2.3",
     "RAWTCPport",
     2,
     {"Port 2 / TCP Server / TCP Port: %OLD% -> 4999"}},
    {"f303",
     15,
     "model=0x303,firmware=1.24",
     "TCPport",
     2,
     {"Port 2 / TCP Server / TCP Port: %OLD% -> 4999",
      "Port 2 / TCP Client / TCP Port: %OLD% -> 4999"}},
};

// The words of the file line that begins with `key` (the key not included).
std::vector<std::string> lineWords(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != key) continue;
        std::vector<std::string> values;
        for (std::string w; words >> w;) values.push_back(w);
        return values;
    }
    return {};
}

class FamilyRound : public Vxcfg, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyRound, ExportEditDryRunImportConfirm) {
    const FamilyCase& c = GetParam();
    const std::string ip = subnet(c.subnet) + "1";
    startServers({ip + "," + c.server + ",name=Before"});
    const std::string exported = dir + "/exported.txt";

    const Outcome exportRun = vxcfg({"export", "--ip", ip, "--file", exported});
    ASSERT_EQ(exportRun.status, 0) << exportRun.out << exportRun.err;
    EXPECT_EQ(exportRun.out, "Export configuration to file OK.\n");
    EXPECT_EQ(fileMode(exported), 0600);
    std::string text = readFile(exported);
    ASSERT_EQ(text.rfind("[Vexor Configuration File]", 0), 0u);
    ASSERT_TRUE(replaceLine(text, "ServerName", "ServerName\tAfter the round"));
    std::vector<std::string> values = lineWords(text, c.key);
    ASSERT_GE(values.size(), c.value) << c.key;
    const std::string old = values[c.value - 1];
    ASSERT_NE(old, "4999");
    values[c.value - 1] = "4999";
    std::string valueLine = c.key;
    for (const std::string& v : values) valueLine += "\t" + v;
    ASSERT_TRUE(replaceLine(text, c.key, valueLine));
    const std::string edited = dir + "/edited.txt";
    writeFile(edited, text);

    std::vector<std::string> expected{"  Server Name: Before -> After the round"};
    for (std::string change : c.changes)
        expected.push_back("  " + change.replace(change.find("%OLD%"), 5, old));
    const Outcome dry = vxcfg({"import", "--ip", ip, "--file", edited, "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    std::vector<std::string> changes;
    for (const std::string& line : dry.lines())
        if (line.find(" -> ") != std::string::npos) changes.push_back(line);
    EXPECT_THAT(changes, ElementsAreArray(expected)) << dry.out;
    EXPECT_THAT(dry.out, HasSubstr("  groups: Server Name,"));
    EXPECT_TRUE(filesIn(backups).empty()) << "a dry run writes nothing";

    const Outcome import = vxcfg({"import", "--ip", ip, "--file", edited});
    ASSERT_EQ(import.status, 0) << import.out << import.err;
    ASSERT_EQ(import.lines().size(), 1u) << import.out;
    const std::string line = import.lines()[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(".* OK backup (.*)"))) << import.out;
    const std::string backup = m[1];
    EXPECT_EQ(filesIn(backups), std::vector<std::string>{backup});
    EXPECT_EQ(fileMode(backups), 0700);
    EXPECT_EQ(fileMode(backup), 0600);
    // The backup holds the configuration as it was before the import.
    EXPECT_THAT(readFile(backup), HasSubstr("ServerName\tBefore"));

    const Outcome show = vxcfg({"show", "--ip", ip});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("Name           After the round\n"));
    const Outcome again = vxcfg({"export", "--ip", ip, "--file", exported});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(readFile(exported), HasSubstr("ServerName\tAfter the round"));
    const Outcome settled = vxcfg({"import", "--ip", ip, "--file", edited, "--dry-run"});
    EXPECT_THAT(settled.out, HasSubstr("  no setting changes\n"));
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyRound, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

// A link planted where the export goes must not carry the file (with the password) elsewhere.
TEST_F(Vxcfg, ExportRefusesALinkInItsPlace) {
    const std::string ip = subnet(13) + "1";
    startServers({ip + ",model=0x311"});
    const std::string victim = dir + "/victim";
    writeFile(victim, "keep me");
    const std::string link = dir + "/export.txt";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const Outcome r = vxcfg({"export", "--ip", ip, "--file", link});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("is a symbolic link"));
    EXPECT_THAT(r.out, Not(HasSubstr("Export configuration to file OK.")));
    EXPECT_EQ(readFile(victim), "keep me");
}

// A device or an endless file is read only up to a cap, and a stop request ends the reading.
TEST_F(Vxcfg, ImportFileIsCappedAndStoppable) {
    const std::string ip = subnet(12) + "1";
    const Outcome zero = runProgram({vxcfgPath(), "import", "--ip", ip, "--file", "/dev/zero"},
                                    {{"XDG_STATE_HOME", dir + "/state"}}, 20000);
    EXPECT_EQ(zero.status, 1);
    EXPECT_THAT(zero.err, HasSubstr("more than 1 MiB or 20000 lines"));

    std::string many = "[Vexor Configuration File]\nModelName\t334\n";
    for (int i = 0; i < 20001; ++i) many += "#\n";
    writeFile(dir + "/many.txt", many);
    const Outcome lines = vxcfg({"import", "--ip", ip, "--file", dir + "/many.txt"});
    EXPECT_EQ(lines.status, 1);
    EXPECT_THAT(lines.err, HasSubstr("20000 lines"));

    // A pipe that stays open and delivers nothing: SIGTERM ends the command.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ov::testing::ChildProcess run;
    ASSERT_TRUE(run.start(vxcfgPath(), {"import", "--ip", ip, "--file", fifo}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(run.stop(SIGTERM, 3000), 1);
    close(writer);
}

TEST_F(Vxcfg, ImportFileChecksStopBeforeAnyWrite) {
    const std::string ip = subnet(2) + "1";
    startServers({ip + ",model=0x334"});
    struct Case {
        const char* content;  // nullptr: the file does not exist
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "File not exist."},
        {"\n[Vexor Configuration File]\nModelName\t334\n", "File format error."},
        {"[Vexor Configuration File]\nServerName\tx\n",
         "Import file did not specified ModelName !"},
        {"[Vexor Configuration File]\nModelName\t0\n", "Import file did not specified ModelName !"},
        {"[Vexor Configuration File]\r\nModelName\t311\r\n", "Model type mismatch !"},
    };
    for (const Case& c : cases) {
        const std::string file = dir + "/check.txt";
        std::remove(file.c_str());
        if (c.content) writeFile(file, c.content);
        const Outcome r = vxcfg({"import", "--ip", ip, "--file", file});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
        EXPECT_THAT(r.out, Not(HasSubstr("OK")));
    }
    EXPECT_TRUE(filesIn(backups).empty());
}

TEST_F(Vxcfg, FailingServersGiveExitOneAndTheirStep) {
    const std::string net = subnet(3);
    startServers({net + "1,model=0x334", net + "2,model=0x334,fault=restart-refused",
                  net + "3,model=0x334,password=right", net + "4,model=0x311,firmware=2.0"});
    const std::string file = dir + "/c.txt";
    ASSERT_EQ(vxcfg({"export", "--ip", net + "1", "--file", file}).status, 0);

    const Outcome r = vxcfg({"import", "--ip", net + "1," + net + "2," + net + "3", "--file", file},
                            {{"VXCFG_PASSWORD", "wrong"}});
    EXPECT_EQ(r.status, 1);
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("127\\.91\\.3\\.1 \\S+ OK backup .*")));
    // The restart refused: the backup exists, the server reports the failing step.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("127\\.91\\.3\\.2 \\S+ backup .*")));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("127\\.91\\.3\\.2 \\S+ FAIL restart")));
    EXPECT_EQ(lines[3].substr(0, 11), "127.91.3.3 ");
    EXPECT_THAT(lines[3], HasSubstr(" FAIL login: Password error. Please try again."));
    EXPECT_EQ(filesIn(backups).size(), 2u);

    // A firmware without a model family row gets the notice with the lowest supported version.
    const Outcome gate = vxcfg({"show", "--ip", net + "4"});
    EXPECT_EQ(gate.status, 1);
    EXPECT_THAT(gate.err, HasSubstr("FAIL load: Your firmware could not support this function, "
                                    "please update your firmware to at least version 2.1"));
    EXPECT_TRUE(gate.out.empty());
}

// Each server's import is one session: one login, the read, the backup of what was read, the
// write. A backup that cannot be made fails the server with nothing written to it.
TEST_F(Vxcfg, ImportIsOneSessionPerServerBackedUpBeforeTheWrite) {
    using vexor::testing::consoleAnswers;
    const std::string net = subnet(20);
    const std::string log = dir + "/sim.log";
    startServers({net + "1,model=0x334,name=One", net + "2,model=0x334,name=Two",
                  net + "3,model=0x334,name=Three"},
                 log);
    const std::string file = dir + "/c.txt";
    ASSERT_EQ(vxcfg({"export", "--ip", net + "1", "--file", file}).status, 0);
    std::string text = readFile(file);
    ASSERT_TRUE(replaceLine(text, "ServerName", "ServerName\tImported"));
    writeFile(file, text);

    // The first server gives the starting copy; the second is only written.
    const Outcome r = vxcfg({"import", "--ip", net + "1," + net + "2", "--file", file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(consoleAnswers(log, net + "2", kConLogin), 1);
    EXPECT_EQ(consoleAnswers(log, net + "2", kConRead), 1);
    EXPECT_EQ(consoleAnswers(log, net + "2", kConWrite), 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("127\\.91\\.20\\.2 \\S+ OK backup (.*)")))
        << r.out;
    EXPECT_THAT(readFile(m[1]), HasSubstr("ServerName\tTwo\r\n"));

    std::system(("rm -rf '" + dir + "/state'").c_str());
    writeFile(dir + "/state", "a file where the backups would go");
    const int logins = consoleAnswers(log, net + "3", kConLogin);
    const Outcome refused = vxcfg({"import", "--ip", net + "1," + net + "3", "--file", file});
    EXPECT_EQ(refused.status, 1);
    const auto lines = refused.lines();
    const auto third = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(net + "3 ", 0) == 0;
    });
    ASSERT_NE(third, lines.end()) << refused.out;
    EXPECT_THAT(*third, HasSubstr(" FAIL backup: " + dir + "/state: not a folder"));
    EXPECT_EQ(consoleAnswers(log, net + "3", kConLogin) - logins, 1) << "the write's session";
    EXPECT_EQ(consoleAnswers(log, net + "3", kConWrite), 0);
    EXPECT_THAT(vxcfg({"show", "--ip", net + "3"}).out, HasSubstr("Name           Three\n"));
}

TEST_F(Vxcfg, UnlockTakesThePasswordFromAFileOrTheEnvironmentOnly) {
    const std::string net = subnet(4);
    startServers({net + "1,model=0x311,password=s3cret", net + "2,model=0x302"});
    const std::string both = net + "1," + net + "2";
    const std::string secretFile = dir + "/password";
    writeFile(secretFile, "s3cret\n");

    const Outcome none = vxcfg({"unlock", "--ip", both});
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.out, HasSubstr("127.91.4.1 02:7C:4B:04:30:39 FAIL login"));
    EXPECT_THAT(none.out, HasSubstr("127.91.4.2 "));
    EXPECT_THAT(none.err, HasSubstr("VXCFG_PASSWORD"));

    ASSERT_EQ(chmod(secretFile.c_str(), 0644), 0);
    const Outcome readable = vxcfg({"unlock", "--ip", both, "--password-file", secretFile});
    EXPECT_EQ(readable.status, 0) << readable.err;
    EXPECT_THAT(readable.err, HasSubstr("is readable by other users"));
    ASSERT_EQ(chmod(secretFile.c_str(), 0600), 0);
    const Outcome fromFile = vxcfg({"unlock", "--ip", both, "--password-file", secretFile});
    EXPECT_THAT(fromFile.err, Not(HasSubstr("readable")));
    const Outcome fromEnv = vxcfg({"unlock", "--ip", both}, {{"VXCFG_PASSWORD", "s3cret"}});
    const Outcome wrong = vxcfg({"unlock", "--ip", both}, {{"VXCFG_PASSWORD", "s3cre"}});
    for (const Outcome* r : {&fromFile, &fromEnv}) {
        EXPECT_EQ(r->status, 0) << r->out << r->err;
        EXPECT_EQ(r->lines().size(), 2u);
        for (const std::string& line : r->lines()) EXPECT_THAT(line, HasSubstr(" OK"));
    }
    EXPECT_EQ(wrong.status, 1);
    EXPECT_THAT(wrong.out, HasSubstr("FAIL login: Password error. Please try again."));
    for (const Outcome* r : {&none, &fromFile, &fromEnv, &wrong})
        EXPECT_THAT(r->out + r->err, Not(HasSubstr("s3cre")));

    const Outcome argument = vxcfg({"unlock", "--ip", both, "--password", "s3cret"});
    EXPECT_EQ(argument.status, 2);
    EXPECT_THAT(argument.err, HasSubstr("never taken from the command line"));
}

// Runs vxcfg with its standard input on a terminal; types `typed` once the prompt is out. What the
// terminal showed (an echo) is returned in `echo`. With `errorsOnTerminal` standard error goes to
// the terminal instead (and standard input reads /dev/null).
Outcome runOnTerminal(const std::vector<std::string>& argv, const std::string& typed,
                      std::string& echo, bool errorsOnTerminal = false) {
    Outcome run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errorsOnTerminal ? open("/dev/null", O_RDONLY) : slave, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(errorsOnTerminal ? slave : err[1], STDERR_FILENO);
        unsetenv("VXCFG_PASSWORD");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool typedIn = false;
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 3, 100) < 0) break;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (i < 2) close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            (i == 0   ? run.out
             : i == 1 ? run.err
                      : echo)
                .append(buffer, static_cast<std::size_t>(n));
        }
        if (!typedIn && run.err.find("Password: ") != std::string::npos) {
            typedIn =
                write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
        }
    }
    kill(pid, SIGKILL);  // no effect when it has ended
    int status = 0;
    waitpid(pid, &status, 0);
    // What the terminal still holds.
    pollfd rest{master, POLLIN, 0};
    char buffer[4096];
    for (ssize_t n; poll(&rest, 1, 100) > 0 && (n = read(master, buffer, sizeof buffer)) > 0;)
        echo.append(buffer, static_cast<std::size_t>(n));
    close(master);
    for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0) close(fds[i].fd);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(Vxcfg, PromptsForThePasswordWithoutEchoOnATerminal) {
    const std::string ip = subnet(6) + "1";
    startServers({ip + ",model=0x331,password=typed-pw"});
    std::vector<std::string> argv{vxcfgPath(), "unlock", "--ip", ip};
    argv.insert(argv.end(), kPorts.begin(), kPorts.end());
    std::string echo;
    const Outcome r = runOnTerminal(argv, "typed-pw\n", echo);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(ip + " 02:7C:4B:04:30:39 OK"));
    EXPECT_THAT(r.err, HasSubstr("Password: "));
    EXPECT_THAT(echo + r.out + r.err, Not(HasSubstr("typed-pw")));
}

TEST_F(Vxcfg, UpgradeShowsProgressAndTheVersionTheServerReportsAfterItsRestart) {
    const std::string net = subnet(5);
    // The 16-port model shows the flash write as a 5-second estimate: 2 s give several lines.
    startServers({net + "1,model=0x303,flash=2000", net + "2,model=0x303,fault=fw-first-fc"});
    const std::string image = dir + "/image.rom";
    ASSERT_EQ(runProgram({simPath(), "--make-image", image, "--model", "0x303", "--version", "1.25",
                          "--size", "200000"})
                  .status,
              0);

    const Outcome r = vxcfg({"upgrade", "--ip", net + "1," + net + "2", "--file", image});
    EXPECT_EQ(r.status, 1);
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("127\\.91\\.5\\.1 \\S+ OK version 1\\.25")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("127\\.91\\.5\\.2 \\S+ FAIL upload: "
                                                      "Firmware format error")))
        << lines[1];

    // Progress: the dialog's texts, per server, never going back.
    std::vector<int> flash;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("127\\.91\\.5\\.1 Write Flash - ([0-9]+)%")))
            flash.push_back(std::stoi(m[1]));
    }
    ASSERT_GE(flash.size(), 3u) << r.err;
    EXPECT_TRUE(std::is_sorted(flash.begin(), flash.end())) << r.err;

    const Outcome after = vxcfg({"search", "--ip", net + "1", "--json"});
    EXPECT_THAT(after.out, HasSubstr("\"firmware\": \"1.25\""));

    const Outcome tooBig = [&] {
        writeFile(image, std::string(1024001, 'x'));
        return vxcfg({"upgrade", "--ip", net + "1", "--file", image});
    }();
    EXPECT_EQ(tooBig.status, 1);
    EXPECT_THAT(tooBig.err, HasSubstr("larger than 1024000 bytes"));
}

// Offsets of every copy of `needle` in the readable memory of a stopped process. Mappings of more
// than 4 GiB are the sanitizer's shadow reserve, not data, and are left out.
std::vector<std::uint64_t> copiesInMemory(pid_t pid, const std::string& needle,
                                          std::uint64_t& read) {
    std::vector<std::uint64_t> found;
    read = 0;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return found;
    std::vector<char> chunk(16 << 20);
    for (std::string line; std::getline(maps, line);) {
        unsigned long long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3) continue;
        if (perms[0] != 'r' || end - begin > (4ull << 30)) continue;
        // Chunks overlap by the needle's length less one, so that no copy falls between two.
        for (std::uint64_t at = begin; at < end;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
            const ssize_t n = pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (n <= 0) break;
            read += static_cast<std::uint64_t>(n);
            for (auto it = chunk.begin(); (it = std::search(it, chunk.begin() + n, needle.begin(),
                                                            needle.end())) != chunk.begin() + n;
                 ++it)
                found.push_back(at + static_cast<std::uint64_t>(it - chunk.begin()));
            if (static_cast<std::size_t>(n) < want || at + static_cast<std::uint64_t>(n) >= end)
                break;
            at += static_cast<std::uint64_t>(n) - (needle.size() - 1);
        }
    }
    close(mem);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Another process of the same user could read the password out of a running vxcfg, or out of its
// core dump. vxcfg runs here as another user (nobody) with the password in a file; while the
// server writes its flash (the login long done) the process is not dumpable (its /proc files
// belong to root, and no other process of its user may open its memory) and even root finds no
// copy of the password in its memory. (Not from the environment: a sanitizer build's runtime
// keeps its own copy of the starting environment, out of the program's reach.)
TEST_F(Vxcfg, NoCopyOfThePasswordInMemoryAndNotDumpable) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: runs vxcfg as another user, reads its memory";
    constexpr uid_t kNobody = 65534;
    const std::string net = subnet(21);
    const std::string password = "Qv8mZ-tr4Lx-w7";
    startServers({net + "1,model=0x311,flash=3000,password=" + password});
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    const std::string image = dir + "/image.rom";
    ASSERT_EQ(runProgram({simPath(), "--make-image", image}).status, 0);
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    const std::string secretFile = dir + "/password";
    writeFile(secretFile, password + "\n");
    ASSERT_EQ(chown(secretFile.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(secretFile.c_str(), 0600), 0);
    std::vector<std::string> argv{
        vxcfgPath(), "upgrade",         "--ip",     net + "1",     "--file",
        image,       "--password-file", secretFile, "--search-ms", "300"};
    argv.insert(argv.end(), kPorts.begin(), kPorts.end());

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
        execArgv(argv);
    }
    close(out[1]);
    std::string output;
    // Reads the output until `text` is in it (or the output ends, or 60 s pass).
    auto readUntil = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (text.empty() || output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{out[0], POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) return text.empty();
            output.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    const bool flashing = readUntil(net + "1 Write Flash");
    EXPECT_TRUE(flashing) << output;
    if (flashing) {
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        struct stat st {};
        ASSERT_EQ(stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the process is dumpable: its user may read its memory";
        std::uint64_t read = 0;
        EXPECT_THAT(copiesInMemory(pid, password, read), ::testing::IsEmpty());
        // The scan does see the process: the image's path is there.
        EXPECT_THAT(copiesInMemory(pid, image, read), Not(::testing::IsEmpty()));
        EXPECT_GT(read, 1u << 20);
        kill(pid, SIGCONT);
    }
    readUntil("");
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_THAT(output, HasSubstr(net + "1 02:7C:4B:04:30:39 OK")) << output;
}

// With standard error on a terminal a progress line counts the servers of each step and is taken
// away again; standard output carries the rows alone. Piped, standard error has no trace of it.
TEST_F(Vxcfg, ProgressLineOnlyOnATerminal) {
    const std::string net = subnet(8);
    startServers({net + "1,model=0x311", net + "2,model=0x334"});
    std::vector<std::string> argv{vxcfgPath(),   "search", "--ip", net + "1," + net + "2",
                                  "--search-ms", "300"};
    argv.insert(argv.end(), kPorts.begin(), kPorts.end());
    std::string terminal;
    const Outcome r = runOnTerminal(argv, "", terminal, true);
    EXPECT_EQ(r.status, 0) << terminal;
    EXPECT_THAT(terminal, HasSubstr("identity 2/2"));
    EXPECT_THAT(terminal, HasSubstr("load 2/2"));
    ASSERT_GE(terminal.size(), 4u);
    EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\033[K");  // taken away at the end
    EXPECT_EQ(r.lines().size(), 2u) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("\r")));

    const Outcome piped = vxcfg({"search", "--ip", net + "1," + net + "2"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace vexor::cli::testing
