#include "configurator/cli/settings_view.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "configurator/config/value_forms.h"
#include "configurator/cli/text.h"
#include "configurator/config/families.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/protocol/model_table.h"

namespace vexor::cli {
namespace {

enum class Form : std::uint8_t {
    Text,
    Secret,
    Address,
    Number,
    Delimiter,
    OpMode,
    Baud,
    Parity,
    DataBits,
    StopBits,
    Flow,
    Fifo,
    Interface,
    IpConfig,
    ConnectMode,
};

struct Choice {
    std::uint32_t value;
    const char* label;
};

constexpr Choice kBaud[] = {{0, "50"},     {1, "75"},      {2, "150"},    {3, "300"},
                            {4, "600"},    {5, "1200"},    {6, "2400"},   {7, "4800"},
                            {8, "7200"},   {9, "9600"},    {10, "19200"}, {11, "38400"},
                            {12, "57600"}, {13, "115200"}, {14, "230400"}};
constexpr Choice kDataBits[] = {{0, "5"}, {1, "6"}, {2, "7"}, {3, "8"}};
constexpr Choice kStopA[] = {{0x00, "1"}, {0x04, "1.5"}, {0x08, "2"}};
constexpr Choice kStopB[] = {{0x00, "1"}, {0x08, "2"}};
constexpr Choice kParityA[] = {
    {0x00, "None"}, {0x10, "Even"}, {0x20, "Odd"}, {0x30, "Mark"}, {0x40, "Space"}};
constexpr Choice kParityB[] = {
    {0x00, "None"}, {0x10, "Even"}, {0x20, "Odd"}, {0x30, "Mark"}, {0x04, "Space"}};
constexpr Choice kFlow1[] = {{0, "None"}, {1, "RTS/CTS"}, {2, "Xon/Xoff"}, {3, "DTR/DSR"}};
constexpr Choice kFlow2[] = {{0x00, "None"}, {0x40, "RTS/CTS"}, {0x80, "Xon/Xoff"}};
constexpr Choice kFlow3[] = {{0x00, "None"}, {0x40, "RTS/CTS"}, {0x80, "Xon/Xoff"}, {0xC0, "Both"}};
constexpr Choice kFlow4[] = {
    {0x00, "None"}, {0x40, "RTS/CTS"}, {0x80, "Xon/Xoff"}, {0x20, "DTR/DSR"}};
constexpr Choice kFifo[] = {{1, "Enable"}, {0, "Disable"}};
// The sheet's labels carry trailing blanks; they are trimmed when shown.
constexpr Choice kDhcp[] = {{0, "Disable"}, {1, "Enable "}};
constexpr Choice kIpConfig[] = {
    {0, "Static IP "}, {1, "DHCP      "}, {2, "DHCP/BootP"}, {3, "BootP     "}};
constexpr Choice kConnectMode[] = {{0, "Startup"}, {1, "Any Character"}};

struct InterfaceChoice {
    std::uint32_t value;
    std::uint32_t bit;
    const char* label;
};
constexpr InterfaceChoice kInterfaces[] = {
    {1, 0x010, "RS-232"},
    {2, 0x020, "RS-422"},
    {3, 0x040, "RS-485 ADDC"},
    {4, 0x080, "RS-485 RTS"},
    {3, 0x100, "RS-485 ADDC 2 wire"},
    {4, 0x200, "RS-485 RTS 2 wire"},
    {5, 0x400, "RS-485 ADDC 4 wire"},
    {6, 0x800, "RS-485 RTS 4 wire"},
};

constexpr std::uint32_t kFeatureIpConfig = 0x040;
constexpr std::uint32_t kFeatureHostMode = 0x080;
constexpr std::uint32_t kFeatureHostDelimiters = 0x100;

constexpr const char* kNetwork = "Network Settings";
constexpr const char* kOpMode = "OP_Mode";
constexpr const char* kSerial = "Serial Settings";
constexpr const char* kAccess = "Access Control";
constexpr const char* kPasswordPage = "Password";
constexpr const char* kSnmp = "SNMP";

struct Row {
    const char* page;
    int mode;  // the operating mode whose detail section holds the row; 0 for none
    const char* label;
    int code;
    Form form;
    std::uint32_t feature;  // a feature bit the firmware must have for the sheet to show it
};

constexpr int kHost = 0x02, kSlave = 0x08, kMaster = 0x01, kServer = 0x0A, kClient = 0x0D,
              kUdp = 0x0E, kModem = 0x0C;

// The rows in the order the sheet and the detail dialogs show them.
constexpr Row kRows[] = {
    {kNetwork, 0, "Server Name", 9, Form::Text, 0},
    {kNetwork, 0, "IP Address", 11, Form::Address, 0},
    {kNetwork, 0, "Netmask", 12, Form::Address, 0},
    {kNetwork, 0, "Gateway", 13, Form::Address, 0},
    {kNetwork, 0, "IP Configuration", 10, Form::IpConfig, 0},

    {kOpMode, 0, "OP_Mode", 1, Form::OpMode, 0},
    {kOpMode, kHost, "TCP alive check time", 68, Form::Number, kFeatureHostMode},
    {kOpMode, kHost, "Delimiter 1", 85, Form::Delimiter, kFeatureHostDelimiters},
    {kOpMode, kHost, "Delimiter 2", 86, Form::Delimiter, kFeatureHostDelimiters},
    {kOpMode, kHost, "Force transmit timeout", 87, Form::Number, kFeatureHostDelimiters},
    {kOpMode, kSlave, "Remote IP", 17, Form::Address, 0},
    {kOpMode, kSlave, "TCP alive check time", 18, Form::Number, 0},
    {kOpMode, kMaster, "Remote IP", 15, Form::Address, 0},
    {kOpMode, kMaster, "TCP alive check time", 16, Form::Number, 0},
    {kOpMode, kServer, "TCP Port", 19, Form::Number, 0},
    {kOpMode, kServer, "Destination IP addr", 20, Form::Address, 0},
    {kOpMode, kServer, "Delimiter 1", 21, Form::Delimiter, 0},
    {kOpMode, kServer, "Delimiter 2", 23, Form::Delimiter, 0},
    {kOpMode, kServer, "Force transmit timeout", 25, Form::Number, 0},
    {kOpMode, kServer, "Inactivity time", 26, Form::Number, 0},
    {kOpMode, kServer, "TCP alive check time", 27, Form::Number, 0},
    {kOpMode, kClient, "Destination IP addr", 28, Form::Address, 0},
    {kOpMode, kClient, "TCP connect on", 30, Form::ConnectMode, 0},
    {kOpMode, kClient, "TCP Port", 29, Form::Number, 0},
    {kOpMode, kClient, "Delimiter 1", 31, Form::Delimiter, 0},
    {kOpMode, kClient, "Delimiter 2", 33, Form::Delimiter, 0},
    {kOpMode, kClient, "Force transmit timeout", 35, Form::Number, 0},
    {kOpMode, kClient, "Inactivity time", 36, Form::Number, 0},
    {kOpMode, kClient, "TCP alive check time", 37, Form::Number, 0},
    {kOpMode, kUdp, "Dest IP addr 1 Begin", 38, Form::Address, 0},
    {kOpMode, kUdp, "Dest IP addr 1 End", 39, Form::Address, 0},
    {kOpMode, kUdp, "Dest IP addr 1 Port", 40, Form::Number, 0},
    {kOpMode, kUdp, "Dest IP addr 2 Begin", 41, Form::Address, 0},
    {kOpMode, kUdp, "Dest IP addr 2 End", 42, Form::Address, 0},
    {kOpMode, kUdp, "Dest IP addr 2 Port", 43, Form::Number, 0},
    {kOpMode, kUdp, "Dest IP addr 3 Begin", 44, Form::Address, 0},
    {kOpMode, kUdp, "Dest IP addr 3 End", 45, Form::Address, 0},
    {kOpMode, kUdp, "Dest IP addr 3 Port", 46, Form::Number, 0},
    {kOpMode, kUdp, "Dest IP addr 4 Begin", 47, Form::Address, 0},
    {kOpMode, kUdp, "Dest IP addr 4 End", 48, Form::Address, 0},
    {kOpMode, kUdp, "Dest IP addr 4 Port", 49, Form::Number, 0},
    {kOpMode, kUdp, "Src IP addr 1 Begin", 50, Form::Address, 0},
    {kOpMode, kUdp, "Src IP addr 1 End", 51, Form::Address, 0},
    {kOpMode, kUdp, "Src IP addr 2 Begin", 52, Form::Address, 0},
    {kOpMode, kUdp, "Src IP addr 2 End", 53, Form::Address, 0},
    {kOpMode, kUdp, "Src IP addr 3 Begin", 54, Form::Address, 0},
    {kOpMode, kUdp, "Src IP addr 3 End", 55, Form::Address, 0},
    {kOpMode, kUdp, "Src IP addr 4 Begin", 56, Form::Address, 0},
    {kOpMode, kUdp, "Src IP addr 4 End", 57, Form::Address, 0},
    {kOpMode, kUdp, "Local listen port", 58, Form::Number, 0},
    {kOpMode, kUdp, "Delimiter 1", 59, Form::Delimiter, 0},
    {kOpMode, kUdp, "Delimiter 2", 61, Form::Delimiter, 0},
    {kOpMode, kUdp, "Force transmit timeout", 63, Form::Number, 0},
    {kOpMode, kModem, "TCP Port", 64, Form::Number, 0},
    {kOpMode, kModem, "Destination IP", 65, Form::Address, 0},
    {kOpMode, kModem, "TCP alive check time", 66, Form::Number, 0},

    {kSerial, 0, "Baud Rate", 2, Form::Baud, 0},
    {kSerial, 0, "Parity", 3, Form::Parity, 0},
    {kSerial, 0, "Data Bits", 4, Form::DataBits, 0},
    {kSerial, 0, "Stop Bit", 5, Form::StopBits, 0},
    {kSerial, 0, "Flow Contorl", 6, Form::Flow, 0},
    {kSerial, 0, "UART FIFO", 7, Form::Fifo, 0},
    {kSerial, 0, "Interface", 70, Form::Interface, 0},

    {kPasswordPage, 0, "Password", 14, Form::Secret, 0},

    {kSnmp, 0, "SNMP Location", 81, Form::Text, 0},
    {kSnmp, 0, "SNMP Community", 82, Form::Secret, 0},
    {kSnmp, 0, "SNMP Trap Address", 83, Form::Address, 0},
    {kSnmp, 0, "SNMP Contact", 84, Form::Text, 0},
};

struct GroupName {
    std::uint32_t bit;
    const char* name;
};
// In the order the groups are carried.
constexpr GroupName kGroupNames[] = {
    {0x0001, "Server Name"},    {0x0002, "IP Address"},       {0x0004, "Netmask"},
    {0x0008, "Gateway"},        {0x0010, "IP Configuration"}, {0x4000, "SNMP Trap Address"},
    {0x2000, "SNMP Community"}, {0x8000, "SNMP Contact"},     {0x1000, "SNMP Location"},
    {0x0020, "OP_Mode"},        {0x0040, "Serial Settings"},  {0x0080, "Access Control"},
    {0x0100, "Password"},
};

const char* choiceLabel(std::span<const Choice> choices, std::uint32_t value) {
    for (const Choice& c : choices)
        if (c.value == value) return c.label;
    return nullptr;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

struct SerialTables {
    std::span<const Choice> stop, parity, flow;
};

SerialTables serialTables(std::uint16_t model) {
    switch (model) {
        case 0x311:
        case 0x8311:
            return {kStopB, kParityB, kFlow2};
        case 0x301:
        case 0x302:
        case 0x304:
            return {kStopA, kParityA, kFlow4};
        case 0x331:
        case 0x332:
        case 0x334:
            return {kStopA, kParityA, kFlow2};
        case 0x303:
        case 0x308:
            return {kStopA, kParityA, kFlow3};
        default:
            return {kStopA, kParityA, kFlow1};
    }
}

// Reads settings through the record's get, one element at a time.
class SettingReader {
public:
    explicit SettingReader(const ServerRecord& record)
        : record_(record),
          slots_(std::max(1, portSlots(record.family))),
          a_(kMaxSettingValue),
          b_(kMaxSettingValue) {}

    int slots() const { return slots_; }

    // The bytes of one element (texts: up to their NUL), or nullopt when the family does not
    // deliver the code. A get that leaves the buffer alone is told apart from one that delivers
    // the same bytes by running it on two differently filled buffers.
    std::optional<std::vector<std::uint8_t>> element(int code, int port) {
        if (!record_.family || !record_.family->get) return std::nullopt;
        std::fill(a_.begin(), a_.end(), 0x00);
        std::fill(b_.begin(), b_.end(), 0xFF);
        const CodeForm form = codeForm(code);
        const int selector = form.scope == CodeScope::Server ? 0 : port;
        record_.family->get(record_.configRecord, code, selector, a_);
        record_.family->get(record_.configRecord, code, selector, b_);
        std::size_t offset = 0, width = form.width;
        if (form.width == 0) {
            width = code == 8 ? kAccessTableSize : code == 82 ? 16 : 1;
        } else if (form.scope == CodeScope::Port && slots_ > 1) {
            offset = static_cast<std::size_t>(port) * form.width;
        }
        bool delivered = false;
        for (std::size_t i = offset; i < offset + width; ++i)
            delivered |= a_[i] != 0x00 || b_[i] != 0xFF;
        if (!delivered) return std::nullopt;
        if (form.width == 0 && code != 8 && code != 82) {
            const auto* text = a_.data();
            width = strnlen(reinterpret_cast<const char*>(text), 64);
        }
        std::vector<std::uint8_t> out(a_.begin() + static_cast<std::ptrdiff_t>(offset),
                                      a_.begin() + static_cast<std::ptrdiff_t>(offset + width));
        wipe();
        return out;
    }

    ~SettingReader() { wipe(); }
    SettingReader(const SettingReader&) = delete;
    SettingReader& operator=(const SettingReader&) = delete;

private:
    // The buffers may have held the password.
    void wipe() {
        explicit_bzero(a_.data(), a_.size());
        explicit_bzero(b_.data(), b_.size());
    }

    const ServerRecord& record_;
    int slots_;
    std::vector<std::uint8_t> a_, b_;
};

std::uint32_t number(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | bytes[i];  // little-endian
    return v;
}

std::uint32_t address(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t a = 0;
    std::memcpy(&a, bytes.data(), std::min<std::size_t>(4, bytes.size()));
    return a;
}

std::string labelOr(const char* label, std::uint32_t value) {
    return label ? trimmed(label) : format("0x%02X", value);
}

std::string interfaceText(const ServerRecord& record, std::uint32_t value) {
    const InterfaceChoice* first = nullptr;
    for (const InterfaceChoice& c : kInterfaces) {
        if (!(record.interfaceMask & c.bit)) continue;
        if (!first) first = &c;
        if (c.value == value) return c.label;
    }
    // As the sheet shows it: the first offered row when the value is none of them (families
    // without an interface setting deliver 0).
    return first ? first->label : format("%u", value);
}

std::string render(const ServerRecord& record, Form form, const std::vector<std::uint8_t>& v) {
    const SerialTables tables = serialTables(record.model);
    const std::uint32_t n = number(v);
    switch (form) {
        case Form::Text:
            return displayText(std::string(v.begin(), v.end()));
        case Form::Secret: {
            const bool set =
                std::any_of(v.begin(), v.end(), [](std::uint8_t c) { return c != 0 && c != ' '; });
            return set ? "(set)" : "(not set)";
        }
        case Form::Address:
            return addressText(address(v));
        case Form::Number:
            return format("%u", n);
        case Form::Delimiter:
            return (n >> 8 & 0xFF) != 0 ? "off" : format("%X", n & 0xFF);
        case Form::OpMode:
            for (const OpModeName& m : opModeNames())
                if (static_cast<std::uint32_t>(m.modeCode) == n) return m.name;
            return format("0x%02X", n);
        case Form::Baud:
            return choiceLabel(kBaud, n) ? choiceLabel(kBaud, n) : format("%u", n);
        case Form::Parity:
            return labelOr(choiceLabel(tables.parity, n), n);
        case Form::DataBits:
            return labelOr(choiceLabel(kDataBits, n), n);
        case Form::StopBits:
            return labelOr(choiceLabel(tables.stop, n), n);
        case Form::Flow:
            return labelOr(choiceLabel(tables.flow, n), n);
        case Form::Fifo:
            return labelOr(choiceLabel(kFifo, n), n);
        case Form::Interface:
            return interfaceText(record, n);
        case Form::IpConfig: {
            const auto table = hasFeature(record, kFeatureIpConfig)
                                   ? std::span<const Choice>(kIpConfig)
                                   : std::span<const Choice>(kDhcp);
            const char* label = choiceLabel(table, n);
            return label ? trimmed(label) : format("%u", n);
        }
        case Form::ConnectMode:
            return labelOr(choiceLabel(kConnectMode, n), n);
    }
    return {};
}

std::uint32_t opModeBit(int mode) {
    for (const OpModeName& m : opModeNames())
        if (m.modeCode == mode) return m.bit;
    return 0;
}

const char* opModeTitle(int mode) {
    for (const OpModeName& m : opModeNames())
        if (m.modeCode == mode) return m.name;
    return "";
}

bool offered(const ServerRecord& record, const Row& row) {
    if (row.mode != 0) {
        if (!(record.opModeMask & opModeBit(row.mode))) return false;
        if (row.mode == kHost && !hasFeature(record, kFeatureHostMode)) return false;
    }
    return row.feature == 0 || hasFeature(record, row.feature);
}

void addRow(std::vector<SettingValue>& out, const ServerRecord& record, const Row& row, int port,
            const std::vector<std::uint8_t>& value) {
    SettingValue s;
    s.page = row.page;
    s.port = port;
    s.section = row.mode != 0 ? opModeTitle(row.mode) : "";
    s.label = row.label;
    if (row.code == 10 && !hasFeature(record, kFeatureIpConfig)) s.label = "DHCP";
    s.text = render(record, row.form, value);
    s.secret = row.form == Form::Secret;
    if (s.secret) s.raw = value;
    out.push_back(std::move(s));
}

// The access table as the sheet lists it: entries with an address and at least one existing port.
void addAccessEntries(std::vector<SettingValue>& out, const ServerRecord& record,
                      const std::vector<std::uint8_t>& table) {
    const int ports = static_cast<int>(std::min<std::uint32_t>(record.portCount, 16));
    const std::uint32_t portBits = (1u << ports) - 1;
    int listed = 0;
    for (std::size_t e = 0; e < kAccessEntries; ++e) {
        const std::size_t at = kAccessHeaderSize + e * kAccessEntrySize;
        if (at + kAccessEntrySize > table.size()) break;
        std::uint32_t ip, mask;
        std::memcpy(&ip, table.data() + at, 4);
        std::memcpy(&mask, table.data() + at + 4, 4);
        const std::uint32_t flags = table[at + 8] | table[at + 9] << 8;
        if (ip == 0xFFFFFFFFu || !(flags & portBits)) continue;
        std::string list;
        for (int p = 0; p < ports; ++p) {
            if (!(flags & 1u << p)) continue;
            if (!list.empty()) list += ',';
            list += format("%d", p + 1);
        }
        SettingValue s;
        s.page = kAccess;
        s.label = format("Access entry %d", ++listed);
        s.text = dottedText(ip) + " " + dottedText(mask) + " ports " + list;
        out.push_back(std::move(s));
    }
}

}  // namespace

std::string SettingValue::path() const {
    std::string p;
    if (port >= 0) p = format("Port %d / ", port + 1);
    if (!section.empty()) p += section + " / ";
    return p + label;
}

std::vector<SettingValue> collectSettings(const ServerRecord& record, bool offeredOnly) {
    std::vector<SettingValue> out;
    SettingReader reader(record);
    const int ports = static_cast<int>(
        std::clamp<std::uint32_t>(record.portCount, 1, static_cast<std::uint32_t>(reader.slots())));
    auto each = [&](const char* page, bool perPort) {
        const int portRuns = perPort ? ports : 1;
        for (int port = 0; port < portRuns; ++port) {
            for (const Row& row : kRows) {
                if (std::strcmp(row.page, page) != 0) continue;
                if (offeredOnly && !offered(record, row)) continue;
                const bool serverWide = codeForm(row.code).scope == CodeScope::Server;
                // A server-wide setting inside a port's section is listed once, under port 1.
                if (perPort && serverWide && port > 0) continue;
                if (auto v = reader.element(row.code, port))
                    addRow(out, record, row, perPort ? port : -1, *v);
            }
        }
    };
    each(kNetwork, false);
    each(kOpMode, true);
    each(kSerial, true);
    if (auto table = reader.element(8, 0)) addAccessEntries(out, record, *table);
    each(kPasswordPage, false);
    each(kSnmp, false);
    return out;
}

std::string statusText(const ServerRecord& record) {
    if (!(record.passwordSet & 1)) return {};
    return (record.flags & kFlagLocked) ? "Locked" : "Unlocked";
}

std::string renderShow(const ServerRecord& record) {
    std::string out;
    auto line = [&](const std::string& label, const std::string& value, std::size_t width) {
        std::string l = label;
        if (!value.empty()) {
            if (l.size() < width)
                l.resize(width, ' ');
            else
                l += ' ';
            l += value;
        }
        out += l + "\n";
    };
    constexpr std::size_t kPane = 15;  // the detail pane's value column
    line("Model", modelLabel(record.model), kPane);
    line("Name", displayText(record.serverName), kPane);
    line("IP Address", addressText(record.replyAddress), kPane);
    if (record.reportedAddress != record.replyAddress)
        line("", "(" + addressText(record.reportedAddress) + ")", kPane);
    line("Netmask", addressText(record.netmask), kPane);
    line("Gateway", addressText(record.gateway), kPane);
    line("MAC Address", macText(record.mac), kPane);
    line("Serial No", format("%05d", record.serial), kPane);
    line("Firmware Ver.", versionText(record.firmware), kPane);
    if (!statusText(record).empty()) line("Status", statusText(record), kPane);

    const std::vector<SettingValue> settings = collectSettings(record, true);
    // The serial settings summary of a port, as the sheet's list shows it.
    auto summary = [&](int port) {
        std::map<std::string, std::string> v;
        for (const SettingValue& s : settings)
            if (s.page == kSerial && s.port == port) v[s.label] = s.text;
        const std::string parity = v["Parity"];
        return format("%s,%c-%s-%s,%s,FIFO %s,%s", v["Baud Rate"].c_str(),
                      parity.empty() ? '?' : parity[0], v["Data Bits"].c_str(),
                      v["Stop Bit"].c_str(), v["Flow Contorl"].c_str(), v["UART FIFO"].c_str(),
                      v["Interface"].c_str());
    };
    constexpr std::size_t kColumn = 32;
    for (const char* page : {kNetwork, kOpMode, kSerial, kAccess, kPasswordPage, kSnmp}) {
        std::vector<const SettingValue*> rows;
        for (const SettingValue& s : settings)
            if (s.page == page) rows.push_back(&s);
        if (rows.empty() && page != kAccess) continue;
        out += "\n[" + std::string(page) + "]\n";
        // Without listed entries the server grants access to every host.
        if (rows.empty()) out += "  (no entries)\n";
        int port = -1;
        std::string section;
        for (const SettingValue* s : rows) {
            if (s->port != port) {
                port = s->port;
                section.clear();
                // The port line carries what the sheet's port list shows: the operating mode, or
                // the serial settings summary.
                if (page == kOpMode && s->label == "OP_Mode" && s->section.empty()) {
                    line(format("  Port %d", port + 1), s->text, kColumn);
                    continue;
                }
                line(format("  Port %d", port + 1), page == kSerial ? summary(port) : "", kColumn);
            }
            const std::string indent = port >= 0 ? "    " : "  ";
            if (s->section != section) {
                section = s->section;
                out += indent + section + "\n";
            }
            line(indent + (section.empty() ? "" : "  ") + s->label, s->text, kColumn);
        }
    }
    return out;
}

std::vector<std::string> diffSettings(const ServerRecord& before, const ServerRecord& after) {
    const std::vector<SettingValue> a = collectSettings(before, false);
    const std::vector<SettingValue> b = collectSettings(after, false);
    auto shown = [](const std::string& t) { return t.empty() ? std::string("(empty)") : t; };
    std::vector<std::string> lines;
    std::map<std::string, const SettingValue*> byPath;
    for (const SettingValue& s : b) byPath[s.path()] = &s;
    std::map<std::string, bool> seen;
    for (const SettingValue& s : a) {
        const std::string path = s.path();
        seen[path] = true;
        const auto it = byPath.find(path);
        if (it == byPath.end()) {
            lines.push_back(path + ": " + shown(s.text) + " -> (none)");
            continue;
        }
        const SettingValue& t = *it->second;
        if (s.secret) {
            if (s.raw != t.raw)
                lines.push_back(path + ": " + s.text + " -> " +
                                (s.text == t.text ? "(changed)" : t.text));
        } else if (s.text != t.text) {
            lines.push_back(path + ": " + shown(s.text) + " -> " + shown(t.text));
        }
    }
    for (const SettingValue& t : b)
        if (!seen.count(t.path())) lines.push_back(t.path() + ": (none) -> " + shown(t.text));
    return lines;
}

std::string groupNames(std::uint32_t changeMask) {
    std::string out;
    for (const GroupName& g : kGroupNames) {
        if (!(changeMask & g.bit)) continue;
        if (!out.empty()) out += ", ";
        out += g.name;
    }
    return out.empty() ? "(none)" : out;
}

}  // namespace vexor::cli
