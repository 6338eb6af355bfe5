// Captures of real sessions against ostrel-sim, read back by Debian's tshark with the generated
// dissector: what Wireshark shows must be what the tester's own decoders logged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tester/capture/capture_recorder.h"
#include "tester/capture/pcapng_writer.h"
#include "tester/cli/cli.h"
#include "tester/link/link_channel.h"
#include "tester/modbus/modbus_decoder.h"
#include "tester/modbus/modbus_layouts.h"
#include "tester/modbus/modbus_request.h"
#include "tester/protocol/catalogue.h"
#include "tester/protocol/command_form.h"
#include "tester/protocol/testing/recording_sink.h"
#include "tester/protocol/transaction.h"
#include "tests/support/sim_process.h"

namespace ostrel::capture {
namespace {

using ov::testing::Sim;
using ov::testing::SimProcess;

using Rows = std::vector<std::pair<std::string, std::string>>;
constexpr char kTshark[] = "/usr/bin/tshark";
constexpr char kAggregator = '\x1f';

// One run of a command: where its packets stand in the capture and what the tester decoded.
struct RecordedRun {
    int type;
    int code;
    std::string commandText;
    std::size_t firstPacket, endPacket;
    Rows decoded;
};

// Records runs on one link into one capture.
class Session {
public:
    explicit Session(LinkChannel& channel) : channel_(channel), link_(channel, recorder) {}

    RecordedRun run(int type, int code, const CommandForm& form) {
        recorder.setSoftwareType(type);
        const std::uint8_t device = deviceIdOf(form);
        const std::string text = textOf(type, code);
        RunRequest request{code, text, type, device,
                           buildSendRequest(modbus_, device, code, type, form, link_.isTcpOpen())};
        // The decoders write into a sink of their own: those rows are what a dissector must show.
        testing::RecordingSink decodedSink;
        const Decoders standard = standardDecoders();
        Decoders decoders;
        decoders.ostrel = [&](LogSink&, auto req, auto reply, int t) {
            standard.ostrel(decodedSink, req, reply, t);
        };
        decoders.modbus = [&](LogSink&, auto req, auto reply, bool tcp) {
            standard.modbus(decodedSink, req, reply, tcp);
        };
        decoders.cycleInfo = [&](LogSink&, auto block, bool extended) {
            standard.cycleInfo(decodedSink, block, extended);
        };
        testing::RecordingSink sink;
        RecordedRun run{type, code, text, recorder.packetCount(), 0, {}};
        const RunOutcome outcome = runTransaction(request, link_, sink, decoders, {});
        EXPECT_TRUE(outcome.replied) << text;
        run.endPacket = recorder.packetCount();
        run.decoded = decodedSink.log;
        if (code == kGetAllParameters) {
            // The listing comes from the transaction itself, after the last packet's check row.
            std::size_t last = 0;
            for (std::size_t i = 0; i < sink.log.size(); ++i) {
                if (sink.log[i].first == "Testing Checksum...") last = i + 1;
            }
            run.decoded.assign(sink.log.begin() + static_cast<std::ptrdiff_t>(last),
                               sink.log.end());
        }
        return run;
    }

    CaptureRecorder recorder;

private:
    static std::string textOf(int type, int code) {
        for (const CommandEntry& e : commandList(type)) {
            if (e.code == code) return std::string(e.text);
        }
        return {};
    }
    LinkChannel& channel_;
    CapturingLink link_;
    ModbusRequestBuilder modbus_;
};

// Every visible field gets a value that varies with its number, so that a field read from the
// wrong bytes shows.
CommandForm filledForm(int code, int type) {
    CommandForm form;
    applyCommandLayout(form, code, type);
    for (int n = 1; n <= kFormChoices; ++n) {
        FormChoice& c = form.choices[n - 1];
        if (!c.visible || !c.enabled) continue;
        if (c.items.empty()) {
            c.type("FLG");
        } else {
            c.select(static_cast<int>((n + 1) % c.items.size()));
        }
    }
    for (int n = 1; n <= kFormEntries; ++n) {
        FormEntry& e = form.entries[n - 1];
        if (e.visible) e.text = std::to_string(100 * n + 7);
    }
    for (int n = 1; n <= kFormAddresses; ++n) {
        FormAddress& a = form.addresses[n - 1];
        if (a.visible) a.set(192, 168, 1, static_cast<std::uint8_t>(n));
    }
    return form;
}

// tshark's fields, one map per packet.
using Packet = std::map<std::string, std::vector<std::string>>;

std::vector<Packet> tsharkFields(const std::string& file, const std::vector<std::string>& fields,
                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-n",
                                  "-X",
                                  "lua_script:" OV_OSTREL_DISSECTOR,
                                  "-r",
                                  file,
                                  "-T",
                                  "fields",
                                  "-E",
                                  "occurrence=a",
                                  "-E",
                                  std::string("aggregator=") + kAggregator,
                                  "-E",
                                  "separator=/t"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto& f : fields) args.insert(args.end(), {"-e", f});
    ov::testing::ChildProcess tshark;
    EXPECT_TRUE(tshark.start(kTshark, args));
    tshark.waitForLine(std::string(1, '\0'), 120000);  // no line starts so: read to the end
    std::vector<Packet> packets;
    for (const std::string& line : tshark.lines()) {
        Packet packet;
        std::istringstream columns(line);
        for (const auto& f : fields) {
            std::string column;
            std::getline(columns, column, '\t');
            std::vector<std::string>& values = packet[f];
            std::istringstream items(column);
            for (std::string item; std::getline(items, item, kAggregator);) values.push_back(item);
            if (!column.empty() && column.back() == kAggregator) values.emplace_back();
        }
        packets.push_back(packet);
    }
    tshark.stop();
    return packets;
}

// A crafted capture's bytes as a file of the test's own.
bool saveCapture(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string tempCapture(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(getpid()) + ".pcapng"))
        .string();
}

class CaptureTshark : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kTshark, X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    }
    void TearDown() override {
        for (const auto& f : files_) std::filesystem::remove(f);
    }
    std::string write(const CaptureRecorder& recorder, const std::string& name) {
        files_.push_back(tempCapture(name));
        std::string error;
        EXPECT_TRUE(writeCapture(recorder, files_.back(), error)) << error;
        return files_.back();
    }
    std::vector<std::string> files_;
};

// Every command of every Ostrel software type: the dissector's command text is the tester's,
// and its rows for the replies of a run are the rows the tester's decoders logged for it.
TEST_F(CaptureTshark, EveryCommandOfEveryTypeDecodesAsTheTesterDecodedIt) {
    std::vector<RecordedRun> runs;
    std::map<std::pair<int, int>, Packet> requests;  // by software type and command code
    for (const SoftwareType& type : softwareTypes()) {
        if (!hasCommandList(type.number) || type.number == kSoftwareTypeModbus) continue;
        SimProcess sim;
        ASSERT_TRUE(sim.start(Sim::Ostrel, {"--type", std::to_string(type.number)}));
        LinkChannel channel;
        ASSERT_TRUE(channel.openTcp(htonl(INADDR_LOOPBACK), sim.port()));
        Session session(channel);
        session.recorder.setLink(
            {LinkDescription::Kind::Tcp, "", 0, htonl(INADDR_LOOPBACK), sim.port()});
        std::vector<RecordedRun> typeRuns;
        for (const CommandEntry& e : commandList(type.number)) {
            typeRuns.push_back(session.run(type.number, e.code, filledForm(e.code, type.number)));
        }
        const std::string file =
            write(session.recorder, "ostrel-type" + std::to_string(type.number));
        const auto packets = tsharkFields(
            file, {"ostrel.direction", "ostrel.command_text", "ostrel.row", "ostrel.row.value",
                   "ostrel.checksum.status", "_ws.expert.message", "_ws.malformed",
                   "ostrel.command", "ostrel.field", "ostrel.field.value"});
        ASSERT_EQ(packets.size(), session.recorder.packetCount()) << type.name;
        for (const RecordedRun& run : typeRuns) {
            SCOPED_TRACE(std::string(type.name) + " / " + run.commandText);
            ASSERT_LT(run.firstPacket, run.endPacket);
            const Packet& request = packets[run.firstPacket];
            if (!request.at("ostrel.command").empty()) {
                requests[{type.number, std::stoi(request.at("ostrel.command")[0], nullptr, 16)}] =
                    request;
            }
            EXPECT_EQ(packets[run.firstPacket].at("ostrel.command_text"),
                      std::vector<std::string>{run.commandText});
            Rows shown;
            for (std::size_t p = run.firstPacket; p < run.endPacket; ++p) {
                const Packet& packet = packets[p];
                EXPECT_EQ(packet.at("ostrel.checksum.status"), std::vector<std::string>{"Passed"});
                EXPECT_TRUE(packet.at("_ws.expert.message").empty());
                EXPECT_TRUE(packet.at("_ws.malformed").empty());
                if (packet.at("ostrel.direction") != std::vector<std::string>{"Reply"}) continue;
                const auto& labels = packet.at("ostrel.row");
                auto values = packet.at("ostrel.row.value");
                // A lone empty value prints as an empty column, the same as none.
                if (values.empty() && labels.size() == 1) values.emplace_back();
                ASSERT_EQ(labels.size(), values.size());
                for (std::size_t i = 0; i < labels.size(); ++i)
                    shown.emplace_back(labels[i], values[i]);
            }
            EXPECT_EQ(shown, run.decoded);
        }
        runs.insert(runs.end(), typeRuns.begin(), typeRuns.end());
    }
    // Request fields as the form filled them (choice n holds item (n + 1) modulo its count, entry
    // n the number 100n + 7), after the encoder's clamps and masks; the last field of a label.
    struct Field {
        int type, code;
        std::string label, value;
    };
    const Field fields[] = {
        {6, 0x44, "Parameter", "JOG"},
        {6, 0x44, "Value", "107"},
        {7, 0x75, "Parameter", "JOG"},
        {6, 0x13, "Comp. Type", "Regrind"},
        {6, 0x13, "Work Order", "1407"},
        {5, 0x13, "Comp. Setting", "407"},
        {6, 0x3E, "IP Mode ", "DHCP"},
        {6, 0x3E, "Default Gateway", "192.168.1.3"},
        {6, 0x51, "Year", "99"},
        {6, 0x51, "Second", "59"},
        {6, 0x51, "Day of Week", "Tuesday"},
        {6, 0x5F, "Sum", "9084"},
        {7, 0x78, "Slot 12", "OFF"},
        {10, 0x2B, "Option", "Precision On: Hopper 2"},
        {6, 0x57, "Keypress", "2"},
        {6, 0x76, "Name", "107"},
        {6, 0x5A, "Tag", "Work Order"},
        {6, 0x56, "Weight Units", "Grams"},
        {1, 0x46, "*Instruction", "*72 - ADD Option"},
        {1, 0x46, "* Value", "11"},
        {6, 0x1B, "Abort Flag", "Abort Cycle"},
        {6, 0x19, "Option", "Resume"},
        {6, 0x77, "Select", "Component 3"},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.label);
        ASSERT_TRUE(requests.count({f.type, f.code})) << f.type << " " << f.code;
        const Packet& request = requests[{f.type, f.code}];
        const auto& labels = request.at("ostrel.field");
        const auto& values = request.at("ostrel.field.value");
        ASSERT_EQ(labels.size(), values.size());
        std::vector<std::string> found;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] == f.label) found.push_back(values[i]);
        }
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.back(), f.value);
    }

    // Not a vacuous comparison: the session held the sequences and hundreds of decoded rows.
    std::size_t rows = 0;
    for (const RecordedRun& run : runs) rows += run.decoded.size();
    EXPECT_GT(runs.size(), 300u);
    EXPECT_GT(rows, 2500u);
}

// The Modbus function codes over TCP and over RTU on a pty, in one capture with two interfaces:
// Wireshark's own Modbus dissectors read them without a malformed packet, and their register
// values are the tester's.
TEST_F(CaptureTshark, ModbusGoesToWiresharksOwnDissectors) {
    SimProcess sim;
    ASSERT_TRUE(sim.start(Sim::Ostrel, {"--type", "3", "--pty"}));
    ASSERT_FALSE(sim.pty().empty());
    LinkChannel channel;
    Session session(channel);
    struct Command {
        int code;
        std::string entry1, entry2;
    };
    const Command commands[] = {{0x02, "1", "10"},
                                {0x03, "44", "20"},
                                {0x04, "1", "4"},
                                {0x06, "5", "77"},
                                {0x10, "5", "1 2 3"}};
    std::vector<RecordedRun> runs;
    for (const bool tcp : {true, false}) {
        if (tcp) {
            ASSERT_TRUE(channel.openTcp(htonl(INADDR_LOOPBACK), sim.port()));
            session.recorder.setLink(
                {LinkDescription::Kind::Tcp, "", 0, htonl(INADDR_LOOPBACK), sim.port()});
        } else {
            // A pty refuses even parity (tcsetattr fails with EINVAL); the framing is the same.
            ASSERT_TRUE(channel.openSerial(sim.pty(), 19200, 3000, false));
            session.recorder.setLink({LinkDescription::Kind::Serial, sim.pty(), 19200, 0, 0});
        }
        for (const Command& c : commands) {
            CommandForm form;
            applyCommandLayout(form, c.code, kSoftwareTypeModbus);
            form.entries[0].text = c.entry1;
            form.entries[1].text = c.entry2;
            runs.push_back(session.run(kSoftwareTypeModbus, c.code, form));
        }
    }
    const std::string file = write(session.recorder, "modbus");
    const auto packets =
        tsharkFields(file,
                     {"frame.interface_description", "frame.protocols", "modbus.func_code",
                      "modbus.regval_uint16", "modbus.bitval", "modbus.reference_num",
                      "modbus.data", "modbus.word_cnt", "_ws.malformed", "_ws.expert.message"},
                     {"-o", "mbtcp.tcp.port:" + std::to_string(sim.port())});
    ASSERT_EQ(packets.size(), session.recorder.packetCount());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RecordedRun& run = runs[i];
        const bool tcp = i < std::size(commands);
        SCOPED_TRACE((tcp ? "TCP " : "RTU ") + run.commandText);
        ASSERT_EQ(run.endPacket - run.firstPacket, 2u);
        for (std::size_t p = run.firstPacket; p < run.endPacket; ++p) {
            const Packet& packet = packets[p];
            EXPECT_EQ(packet.at("frame.protocols")[0],
                      tcp ? "exported_pdu:mbtcp:modbus" : "exported_pdu:mbrtu:modbus");
            EXPECT_EQ(packet.at("frame.interface_description")[0],
                      tcp ? "TCP 127.0.0.1 port " + std::to_string(sim.port())
                          : "Serial " + sim.pty() + ", 19200 baud");
            EXPECT_TRUE(packet.at("_ws.malformed").empty());
            EXPECT_TRUE(packet.at("_ws.expert.message").empty())
                << packet.at("_ws.expert.message")[0];
            EXPECT_EQ(packet.at("modbus.func_code"),
                      std::vector<std::string>{std::to_string(run.code)});
        }
        // The tester's register rows against Wireshark's values of the reply.
        std::vector<std::string> registers, bits;
        for (const auto& [label, value] : run.decoded) {
            if (label.rfind("Register 2", 0) == 0) bits.push_back(value == "ON" ? "1" : "0");
            if (label.rfind("Register 3", 0) == 0 || label.rfind("Register 4", 0) == 0)
                registers.push_back(value);
        }
        const Packet& reply = packets[run.firstPacket + 1];
        if (run.code == 0x06) {
            // The echo shows as a reference number (the address) and raw data. On a serial line
            // Wireshark cannot tell the echo from its request (same bytes, no ports), so it
            // names the function but leaves the fields out.
            ASSERT_EQ(run.decoded.size(), 1u);
            if (!tcp) continue;
            EXPECT_EQ(run.decoded[0].first, "Register 40005:");
            EXPECT_EQ(reply.at("modbus.reference_num"), std::vector<std::string>{"4"});
            char data[8];
            std::snprintf(data, sizeof data, "%04x", std::stoi(run.decoded[0].second));
            EXPECT_EQ(reply.at("modbus.data"), std::vector<std::string>{data});
            continue;
        }
        if (run.code == 0x10) {
            // The tester shows no rows for it; Wireshark reads the count of values written.
            EXPECT_TRUE(run.decoded.empty());
            EXPECT_EQ(reply.at("modbus.word_cnt"), std::vector<std::string>{"3"});
            continue;
        }
        auto shownBits = reply.at("modbus.bitval");
        if (shownBits.size() > bits.size()) shownBits.resize(bits.size());
        EXPECT_EQ(shownBits, bits);
        EXPECT_EQ(reply.at("modbus.regval_uint16"), registers);
        EXPECT_FALSE(bits.empty() && registers.empty());
    }
}

// ostrel-cli --pcap on a pty: the interface names the serial link, and the reply whose check the
// controller broke carries Wireshark's expert warning (the good one does not).
TEST_F(CaptureTshark, AFailedCheckOnASerialLinkShowsTheExpertWarning) {
    SimProcess sim;
    ASSERT_TRUE(
        sim.start(Sim::Ostrel, {"--type", "6", "--pty", "--bad-check", "--fault-request", "2"}));
    ASSERT_FALSE(sim.pty().empty());
    const std::string file = tempCapture("serial");
    files_.push_back(file);
    std::ostringstream out, err;
    const int status =
        cli::run({"--serial", sim.pty(), "--baud", "9600", "--type", "6", "--command", "10",
                  "--repeat", "2", "--interval", "0", "--pcap", file},
                 out, err);
    EXPECT_EQ(status, cli::kExitFailed) << err.str();
    EXPECT_NE(out.str().find("Checksum...\tFailed"), std::string::npos) << out.str();

    constexpr char kWarning[] = "6291456";    // PI_WARN
    constexpr char kChecksum[] = "16777216";  // PI_CHECKSUM
    const auto packets = tsharkFields(
        file, {"frame.interface_description", "ostrel.direction", "ostrel.checksum.status",
               "_ws.expert.message", "_ws.expert.severity", "_ws.expert.group", "ostrel.row"});
    ASSERT_EQ(packets.size(), 4u);
    for (const Packet& packet : packets) {
        EXPECT_EQ(packet.at("frame.interface_description"),
                  std::vector<std::string>{"Serial " + sim.pty() + ", 9600 baud"});
    }
    EXPECT_EQ(packets[1].at("ostrel.checksum.status"), std::vector<std::string>{"Passed"});
    EXPECT_TRUE(packets[1].at("_ws.expert.message").empty());
    EXPECT_FALSE(packets[1].at("ostrel.row").empty());
    EXPECT_EQ(packets[3].at("ostrel.direction"), std::vector<std::string>{"Reply"});
    EXPECT_EQ(packets[3].at("ostrel.checksum.status"), std::vector<std::string>{"Failed"});
    EXPECT_EQ(packets[3].at("_ws.expert.message"), std::vector<std::string>{"Checksum failed"});
    EXPECT_EQ(packets[3].at("_ws.expert.severity"), std::vector<std::string>{kWarning});
    EXPECT_EQ(packets[3].at("_ws.expert.group"), std::vector<std::string>{kChecksum});
}

// Frames written straight as pcapng, as a crafted file or hostile traffic would come.
class CraftedCapture {
public:
    CraftedCapture() {
        add(sectionHeaderBlock("crafted"));
        add(interfaceBlock("crafted", "crafted frames"));
    }
    // To the dissector by name, with its check byte appended.
    void ostrel(std::vector<std::uint8_t> frame, bool reply) {
        frame.push_back(checkOf(frame));
        ostrelAsIs(frame, reply);
    }
    void ostrelAsIs(std::span<const std::uint8_t> frame, bool reply) {
        if (frame.size() >= 2) ++decodable;
        ExportedPdu pdu;
        pdu.protoName("ostrel").u32(kTagTableValue, 6).u32(kTagP2pDirection, reply ? 1 : 0);
        packet(std::move(pdu).finish(frame), reply);
    }
    // A TCP segment from port 9999 in an IPv4 packet, which reaches the dissector through
    // Wireshark's port table as live traffic does.
    void fromPort9999(std::vector<std::uint8_t> frame) {
        frame.push_back(checkOf(frame));
        ++decodable;
        std::vector<std::uint8_t> ip{0x45, 0};  // version 4, no options
        bigEndian(ip, 40 + frame.size(), 2);
        ip.insert(ip.end(), {0, 0, 0x40, 0, 64, 6, 0, 0, 127, 0, 0, 2, 127, 0, 0, 1});
        bigEndian(ip, 9999, 2);
        bigEndian(ip, 40000, 2);
        bigEndian(ip, sequence_, 4);
        ip.insert(ip.end(), {0, 0, 0, 0, 0x50, 0x18, 0xFF, 0xFF, 0, 0, 0, 0});
        sequence_ += static_cast<std::uint32_t>(frame.size());
        ip.insert(ip.end(), frame.begin(), frame.end());
        ExportedPdu pdu;
        pdu.protoName("ip");
        packet(std::move(pdu).finish(ip), true);
    }
    std::vector<std::uint8_t> bytes;
    int decodable = 0;  // frames long enough for the dissector to show

private:
    static void bigEndian(std::vector<std::uint8_t>& out, std::size_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    static std::uint8_t checkOf(std::span<const std::uint8_t> frame) {
        unsigned sum = 0;
        for (const std::uint8_t b : frame) sum += b;
        return static_cast<std::uint8_t>(~sum);
    }
    void packet(const std::vector<std::uint8_t>& pdu, bool reply) {
        add(enhancedPacketBlock(0, 0, pdu, reply ? Direction::Inbound : Direction::Outbound));
    }
    void add(const std::vector<std::uint8_t>& block) {
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    std::uint32_t sequence_ = 0;
};

// What one tshark run cost: its processor time and its peak resident memory.
struct RunCost {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

RunCost tsharkCost(const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> all{kTshark};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_WRONLY);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(kTshark, argv.data());
        _exit(127);
    }
    RunCost cost;
    rusage usage{};
    if (pid < 0 || wait4(pid, &cost.status, 0, &usage) != pid) return cost;
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    cost.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.peakKb = usage.ru_maxrss;
    return cost;
}

std::vector<std::uint8_t> sequenceRequest(int code, int packet) {
    if (code == kGetAllParameters) {
        return {1, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(packet >> 8),
                static_cast<std::uint8_t>(packet)};
    }
    return {1, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(packet)};
}

// Hostile captures cost tshark, with the dissector, time and memory in proportion to their size:
// the same capture with the dissector turned off is the baseline, measured in the same run.
TEST_F(CaptureTshark, CraftedCapturesCostTimeAndMemoryInProportionToTheirSize) {
    std::mt19937 random(7);
    auto randomBytes = [&random](std::size_t count) {
        std::vector<std::uint8_t> out(count);
        for (auto& b : out) b = static_cast<std::uint8_t>(random());
        return out;
    };
    struct Crafted {
        std::string name;
        CraftedCapture capture;
        int listings = 0;
        int cut = 0;  // listings cut at the most rows one may show
    };
    std::vector<Crafted> crafted(5);
    // A Get All Parameters sequence that collects `data`, in 60 KB replies.
    auto addDump = [](CraftedCapture& capture, const std::vector<std::uint8_t>& data) {
        constexpr std::size_t kPart = 60000;
        const int packets = static_cast<int>((data.size() + kPart - 1) / kPart);
        for (int n = 1; n <= packets; ++n) {
            capture.ostrel(sequenceRequest(kGetAllParameters, n), false);
            std::vector<std::uint8_t> reply{1, kGetAllParameters, 0, 0};
            if (n == 1) reply.insert(reply.end(), {0, static_cast<std::uint8_t>(packets)});
            const std::size_t from = (n - 1) * kPart;
            reply.insert(
                reply.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), from + kPart)));
            capture.ostrel(reply, true);
        }
    };

    // Parameter dumps whose collected data grows to 400 KB each: 133,333 names, then "END" and
    // values for the first 20,000 of them.
    crafted[0].name = "dumps";
    for (int dump = 0; dump < 4; ++dump) {
        std::vector<std::uint8_t> data;
        for (int i = 0; i < 133333; ++i) {
            data.insert(data.end(), {static_cast<std::uint8_t>('A' + i % 26),
                                     static_cast<std::uint8_t>('B' + i % 20),
                                     static_cast<std::uint8_t>('C' + (i + dump) % 10)});
        }
        data.insert(data.end(), {'E', 'N', 'D'});
        const auto values = randomBytes(40000);
        data.insert(data.end(), values.begin(), values.end());
        addDump(crafted[0].capture, data);
    }
    crafted[0].listings = 4;
    crafted[0].cut = 4;

    // Parameter dumps of 400 KB that list as many rows as their bytes allow: 15,000 entries of
    // the per-component part, each listed for 12 components, and a value for every row.
    crafted[3].name = "listings";
    for (int dump = 0; dump < 4; ++dump) {
        std::vector<std::uint8_t> data{' ', ' ', ' '};
        for (int i = 0; i < 15000; ++i) {
            data.insert(data.end(), {0, static_cast<std::uint8_t>('A' + i % 26),
                                     static_cast<std::uint8_t>('a' + (i + dump) % 26)});
        }
        data.insert(data.end(), {'E', 'N', 'D'});
        const auto values = randomBytes(2 * 12 * 15000);
        data.insert(data.end(), values.begin(), values.end());
        addDump(crafted[3].capture, data);
    }
    crafted[3].listings = 4;
    crafted[3].cut = 4;

    // One dump that collects more than the tester ever could (65535 packets of 64 bytes): the
    // dissector stops following it rather than hold it, so it is not listed.
    crafted[4].name = "beyond";
    std::vector<std::uint8_t> beyond(57 + 65534 * 59, 'A');
    beyond.insert(beyond.end(), {'E', 'N', 'D', 0, 1});
    addDump(crafted[4].capture, beyond);

    // 4 MB of 60 KB replies on TCP port 9999: a parameter dump that announces 65535 packets
    // and never ends.
    crafted[1].name = "port9999";
    while (crafted[1].capture.bytes.size() < 4000000) {
        std::vector<std::uint8_t> reply{1, kGetAllParameters, 0, 0, 0xFF, 0xFF};
        const auto rest = randomBytes(60000);
        reply.insert(reply.end(), rest.begin(), rest.end());
        crafted[1].capture.fromPort9999(reply);
    }

    // Random and truncated frames, sequences among them, some with their checks broken.
    crafted[2].name = "random";
    const std::uint8_t codes[] = {
        kGetAllParameters, kGetCycleInfo, kGetCycleInfoEx, 0x10, 0x30, 0x44, 0x76, 0x13};
    for (int i = 0; i < 3000; ++i) {
        const std::uint8_t code = codes[random() % std::size(codes)];
        const int packet = static_cast<int>(random() % 7);
        if (code == kGetAllParameters || code == kGetCycleInfo || code == kGetCycleInfoEx)
            crafted[2].capture.ostrel(sequenceRequest(code, packet), false);
        std::vector<std::uint8_t> frame = randomBytes(random() % 90);
        if (frame.size() > 1) frame[1] = code;
        const bool reply = random() % 4 != 0;
        if (random() % 5 == 0) {
            crafted[2].capture.ostrelAsIs(frame, reply);
        } else {
            crafted[2].capture.ostrel(frame, reply);
        }
    }

    for (Crafted& c : crafted) {
        SCOPED_TRACE(c.name);
        const std::string file = tempCapture("crafted-" + c.name);
        files_.push_back(file);
        ASSERT_TRUE(saveCapture(file, c.capture.bytes));
        const std::string output = file + ".txt";
        files_.push_back(output);
        const std::vector<std::string> args{"-n", "-V", "-X", "lua_script:" OV_OSTREL_DISSECTOR,
                                            "-r", file};
        std::vector<std::string> without = args;
        without.insert(without.end(), {"--disable-protocol", "ostrel"});
        const RunCost baseline = tsharkCost(without, output);
        const RunCost dissected = tsharkCost(args, output);
        ASSERT_EQ(baseline.status, 0);
        ASSERT_EQ(dissected.status, 0);
        RecordProperty(c.name + "_seconds", std::to_string(dissected.seconds) + " against " +
                                                std::to_string(baseline.seconds));
        RecordProperty(c.name + "_peak_kb", std::to_string(dissected.peakKb) + " against " +
                                                std::to_string(baseline.peakKb));
        EXPECT_LT(dissected.seconds, 5 * baseline.seconds + 1.0);
        EXPECT_LT(dissected.peakKb, baseline.peakKb + 100 * 1024);

        std::ifstream shown(output);
        int listings = 0, cut = 0, ostrelFrames = 0;
        for (std::string line; std::getline(shown, line);) {
            EXPECT_EQ(line.find("Lua Error"), std::string::npos) << line;
            EXPECT_EQ(line.find("Malformed"), std::string::npos) << line;
            if (line == "    Parameter dump") ++listings;
            if (line == "        [Expert Info (Note/Undecoded): Listing cut after 10000 rows]")
                ++cut;
            if (line == "Ostrel Protocol") ++ostrelFrames;
        }
        EXPECT_EQ(listings, c.listings);
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(ostrelFrames, c.capture.decodable);
    }
}

}  // namespace
}  // namespace ostrel::capture
