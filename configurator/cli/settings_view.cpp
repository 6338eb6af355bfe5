/*
 * Builds a server's settings, read from its configuration record, into labelled text rows, and
 * renders them for show and for an import's dry-run diff. The rows come from fixed tables for the
 * network, serial, password and SNMP pages. Fields from each operating mode's detail layout are
 * spliced in after the OP_Mode row (allRows). collectSettings walks the pages in display order,
 * reads each code through SettingReader (which calls the family's get), and turns the bytes into
 * text according to the row's Form. renderShow groups the result by page, port and section;
 * diffSettings matches two collections by path, and groupNames names the bits set in a change
 * mask.
 */
#include "configurator/cli/settings_view.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "configurator/cli/text.h"
#include "configurator/config/families.h"
#include "configurator/config/mode_details.h"
#include "configurator/config/settings_sheet.h"
#include "configurator/config/value_forms.h"
#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::cli {
namespace {

// How render turns a setting's bytes into text; a Secret is never shown, only whether it is set.
enum class Form : std::uint8_t {
    Text,
    Secret,
    Address,
    Number,
    Delimiter,
    OpMode,
    Choice,  // a drop-down of the settings sheet
};

// Page names; collectSettings matches a row to a page with strcmp, so each row's page text must
// equal one of these exactly.
constexpr const char* kNetwork = "Network Settings";
constexpr const char* kOpMode = "OP_Mode";
constexpr const char* kSerial = "Serial Settings";
constexpr const char* kAccess = "Access Control";
constexpr const char* kPasswordPage = "Password";
constexpr const char* kSnmp = "SNMP";

struct Row {
    const char* page;
    int mode;  // the operating mode whose detail section holds the row; 0 for none
    std::string label;
    // The setting code passed to the family's get and to config::codeForm.
    int code;
    Form form;
    std::uint32_t feature;  // a feature bit the firmware must have for the sheet to show it
    config::SheetChoice choice = config::SheetChoice::BaudRate;  // of Form::Choice
};

// The rows outside the operating modes' details, in the order the sheet shows them. The details
// follow the OP_Mode row, as the detail dialogs lay them out (modeRows).
const Row kNetworkRows[] = {
    {kNetwork, 0, "Server Name", kCodeServerName, Form::Text, 0},
    {kNetwork, 0, "IP Address", kCodeIpAddress, Form::Address, 0},
    {kNetwork, 0, "Netmask", kCodeNetmask, Form::Address, 0},
    {kNetwork, 0, "Gateway", kCodeGateway, Form::Address, 0},
    {kNetwork, 0, "IP Configuration", kCodeIpConfig, Form::Choice, 0,
     config::SheetChoice::IpConfig},
    {kOpMode, 0, "OP_Mode", kCodeOpMode, Form::OpMode, 0},
};
// These follow all the operating-mode rows. Access Control has no rows here because the access
// table is read as one block (addAccessEntries).
const Row kOtherRows[] = {
    {kSerial, 0, "Baud Rate", kCodeBaudRate, Form::Choice, 0, config::SheetChoice::BaudRate},
    {kSerial, 0, "Parity", kCodeParity, Form::Choice, 0, config::SheetChoice::Parity},
    {kSerial, 0, "Data Bits", kCodeDataBits, Form::Choice, 0, config::SheetChoice::DataBits},
    {kSerial, 0, "Stop Bit", kCodeStopBits, Form::Choice, 0, config::SheetChoice::StopBits},
    {kSerial, 0, "Flow Contorl", kCodeFlowControl, Form::Choice, 0,
     config::SheetChoice::FlowControl},
    {kSerial, 0, "UART FIFO", kCodeUartFifo, Form::Choice, 0, config::SheetChoice::UartFifo},
    {kSerial, 0, "Interface", kCodeInterface, Form::Choice, 0, config::SheetChoice::Interface},

    {kPasswordPage, 0, "Password", kCodePassword, Form::Secret, 0},

    {kSnmp, 0, "SNMP Location", kCodeSnmpLocation, Form::Text, 0},
    {kSnmp, 0, "SNMP Community", kCodeSnmpCommunity, Form::Secret, 0},
    {kSnmp, 0, "SNMP Trap Address", kCodeSnmpTrapAddress, Form::Address, 0},
    {kSnmp, 0, "SNMP Contact", kCodeSnmpContact, Form::Text, 0},
};

// A detail dialog's field as a row; nullopt for the fixed ports, which are no setting.
std::optional<Row> modeRow(int mode, const config::DetailField& f) {
    // Starts as a Number row on the OP_Mode page; the switch changes the form only for addresses,
    // delimiters and the connect mode.
    Row row{kOpMode, mode, config::fieldName(f), f.code, Form::Number, 0};
    // Such fields are listed only when the firmware has kFeatureHostDelimiters (see offered).
    if (f.needsHostDelimiters) row.feature = kFeatureHostDelimiters;
    switch (f.kind) {
        case config::FieldKind::FixedPort:
            return std::nullopt;
        case config::FieldKind::Address:
            row.form = Form::Address;
            break;
        case config::FieldKind::Delimiter:
            row.form = Form::Delimiter;
            break;
        case config::FieldKind::ConnectMode:
            row.form = Form::Choice;
            row.choice = config::SheetChoice::ConnectMode;
            break;
        // These stay plain numbers.
        case config::FieldKind::AliveTime:
        case config::FieldKind::Word:
        case config::FieldKind::UdpPort:
            break;
    }
    return row;
}

// Every row in the order the sheet and the detail dialogs show them; the modes in the order of
// the OP_Mode list.
const std::vector<Row>& allRows() {
    // Built once, on first use, and shared; C++ makes this static initialisation thread-safe.
    static const std::vector<Row> rows = [] {
        std::vector<Row> out(std::begin(kNetworkRows), std::end(kNetworkRows));
        for (const config::Choice& mode : config::choiceTable(config::ChoiceTable::OpMode)) {
            // The mode value goes to detailKindOf as a byte; Row.mode keeps the same value as an
            // int for opMode lookups.
            const auto m = static_cast<std::uint8_t>(mode.value);
            for (const config::DetailField& f :
                 config::detailLayout(config::detailKindOf(m)).fields)
                if (auto row = modeRow(m, f)) out.push_back(std::move(*row));
        }
        // The non-mode pages come after every mode's fields, so the serial, password and SNMP rows
        // come last.
        out.insert(out.end(), std::begin(kOtherRows), std::end(kOtherRows));
        return out;
    }();
    return rows;
}

// Drops trailing spaces only: "9600  " becomes "9600", and leading spaces stay.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Reads settings through the record's get, one element at a time.
class SettingReader {
public:
    // The slot count is at least 1 even for a family with no port slots, so per-port reading
    // always has port 0; both buffers are kMaxSettingValue bytes long.
    explicit SettingReader(const ServerRecord& record)
        : record_(record),
          slots_(std::max(1, config::portSlots(record.family))),
          a_(kMaxSettingValue),
          b_(kMaxSettingValue) {}

    int slots() const { return slots_; }

    // The bytes of one element (texts: up to their NUL), or nullopt when the family does not
    // deliver the code. A get that leaves the buffer alone is told apart from one that delivers
    // the same bytes by running it on two differently filled buffers.
    std::optional<std::vector<std::uint8_t>> element(int code, int port) {
        // No family or no get means nothing is delivered.
        if (!record_.family || !record_.family->get) return std::nullopt;
        // a_ is filled with 0x00 and b_ with 0xFF, and both get the same read. A byte still 0x00
        // in a_ and 0xFF in b_ was not written, and an element untouched in both counts as not
        // delivered. An all-zero value still counts, because b_ then shows 0x00.
        std::fill(a_.begin(), a_.end(), 0x00);
        std::fill(b_.begin(), b_.end(), 0xFF);
        const config::CodeForm form = config::codeForm(code);
        // A server-wide code is read with selector 0, whichever port is asked for.
        const int selector = form.scope == config::CodeScope::Server ? 0 : port;
        record_.family->get(record_.configRecord, code, selector, a_);
        record_.family->get(record_.configRecord, code, selector, b_);
        std::size_t offset = 0, width = form.width;
        // Width 0 marks codes without a fixed width. The access table and SNMP community take
        // fixed sizes (16 bytes for the community); any other such code is a text, tested for
        // delivery on its first byte only and measured below.
        if (form.width == 0) {
            width = code == kCodeAccessTable     ? kAccessTableSize
                    : code == kCodeSnmpCommunity ? 16
                                                 : 1;
        } else if (form.scope == config::CodeScope::Port && slots_ > 1) {
            offset = static_cast<std::size_t>(port) * form.width;
        }
        bool delivered = false;
        for (std::size_t i = offset; i < offset + width; ++i)
            delivered |= a_[i] != 0x00 || b_[i] != 0xFF;
        if (!delivered) return std::nullopt;
        if (form.width == 0 && code != kCodeAccessTable && code != kCodeSnmpCommunity) {
            const auto* text = a_.data();
            // Text length stops at the NUL, at most 64 bytes; an empty text (first byte NUL,
            // detected through b_) gives an empty element.
            width = strnlen(reinterpret_cast<const char*>(text), 64);
        }
        std::vector<std::uint8_t> out(a_.begin() + static_cast<std::ptrdiff_t>(offset),
                                      a_.begin() + static_cast<std::ptrdiff_t>(offset + width));
        // The copy is taken first, then both buffers are wiped, so the value read does not stay in
        // the reader.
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

    // Held by reference: the record must outlive the reader.
    const ServerRecord& record_;
    int slots_;
    std::vector<std::uint8_t> a_, b_;
};

// Reads the bytes as little-endian; {0x80, 0x25} gives 0x2580 (9600), an empty vector gives 0, and
// with more than four bytes only the first four survive the shifts.
std::uint32_t number(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | bytes[i];  // little-endian
    return v;
}

// Baud rate and IP configuration fall back to the decimal value, the other choices to hex such as
// "0x05"; an interface value is shown as an offered row whenever the family offers any.
std::string choiceText(const ServerRecord& record, config::SheetChoice choice, std::uint32_t n) {
    const std::vector<config::Choice> rows = config::choicesFor(choice, record);
    const config::Choice* c = config::findChoice(rows, n);
    switch (choice) {
        case config::SheetChoice::BaudRate:
        case config::SheetChoice::IpConfig:
            return c ? trimmed(c->label) : format("%u", n);
        case config::SheetChoice::Interface:
            // As the sheet shows it: the first offered row when the value is none of them
            // (families without an interface setting deliver 0).
            return rows.empty() ? format("%u", n)
                                : rows[static_cast<std::size_t>(config::choiceRow(rows, n))].label;
        default:
            return c ? trimmed(c->label) : format("0x%02X", n);
    }
}

// Returns null for a value missing from the OP_Mode table; render tests for that, while offered
// and addRow rely on row.mode having come from that same table in allRows.
const config::Choice* opMode(int mode) {
    return config::findChoice(config::choiceTable(config::ChoiceTable::OpMode),
                              static_cast<std::uint32_t>(mode));
}

std::string render(const ServerRecord& record, const Row& row, const std::vector<std::uint8_t>& v) {
    // Computed for every form, though Text, Secret and Address do not use it.
    const std::uint32_t n = number(v);
    switch (row.form) {
        case Form::Text:
            return displayText(std::string(v.begin(), v.end()));
        case Form::Secret: {
            // Set means some byte is neither NUL nor space, so a field of spaces shows "(not
            // set)"; the bytes themselves are never rendered.
            const bool set =
                std::any_of(v.begin(), v.end(), [](std::uint8_t c) { return c != 0 && c != ' '; });
            return set ? "(set)" : "(not set)";
        }
        case Form::Address:
            return ov::addressText(ov::Ipv4Address::fromHostOrder(be32(v, 0)));
        case Form::Number:
            return format("%u", n);
        case Form::Delimiter:
            // A non-zero upper byte means the delimiter is off; otherwise the low byte is shown in
            // hex: 0x000D gives "D" and 0x010D gives "off".
            return (n >> 8 & 0xFF) != 0 ? "off" : format("%X", n & 0xFF);
        case Form::OpMode: {
            const config::Choice* c = opMode(static_cast<int>(n));
            return c ? c->label : format("0x%02X", n);
        }
        case Form::Choice:
            return choiceText(record, row.choice, n);
    }
    return {};
}

// A mode row needs that mode's bit in opModeMask, and host-based rows also need kFeatureHostMode;
// any row with its own feature bit needs that bit as well.
bool offered(const ServerRecord& record, const Row& row) {
    if (row.mode != 0) {
        if (!(record.opModeMask & opMode(row.mode)->bit)) return false;
        if (row.mode == kModeHostBased && !hasFeature(record, kFeatureHostMode)) return false;
    }
    return row.feature == 0 || hasFeature(record, row.feature);
}

// Secret rows also keep their raw bytes, so diffSettings can tell a changed secret from an
// unchanged one without showing either.
void addRow(std::vector<SettingValue>& out, const ServerRecord& record, const Row& row, int port,
            const std::vector<std::uint8_t>& value) {
    SettingValue s;
    s.page = row.page;
    s.port = port;
    s.section = row.mode != 0 ? opMode(row.mode)->label : "";
    // The IP Configuration label is taken from the record rather than from the row table.
    s.label = row.code == kCodeIpConfig ? config::ipConfigCaption(record) : row.label;
    s.text = render(record, row, value);
    s.secret = row.form == Form::Secret;
    if (s.secret) s.raw = value;
    out.push_back(std::move(s));
}

// The access table as the sheet lists it: entries with an address and at least one existing port.
void addAccessEntries(std::vector<SettingValue>& out, const ServerRecord& record,
                      const std::vector<std::uint8_t>& table) {
    // At most 16 ports count. With 4 ports portBits is 0x0F, so an entry whose flags name only
    // ports 5 and up is skipped; with 0 ports every entry is skipped.
    const int ports = static_cast<int>(std::min<std::uint32_t>(record.portCount, 16));
    const std::uint32_t portBits = (1u << ports) - 1;
    int listed = 0;
    for (std::size_t e = 0; e < kAccessEntries; ++e) {
        const std::size_t at = kAccessHeaderSize + e * kAccessEntrySize;
        // Stops at a table too short for the next entry rather than reading past it.
        if (at + kAccessEntrySize > table.size()) break;
        const auto ip = ov::Ipv4Address::fromHostOrder(be32(table, at));
        const auto mask = ov::Ipv4Address::fromHostOrder(be32(table, at + 4));
        const std::uint32_t flags = le16(table, at + 8);
        // Skips entries holding kNoAddress or no existing port; numbering counts listed entries
        // only, so a table's second listed entry is "Access entry 2" even after empty slots.
        if (ip.hostOrder() == kNoAddress || !(flags & portBits)) continue;
        std::string list;
        for (int p = 0; p < ports; ++p) {
            if (!(flags & 1u << p)) continue;
            if (!list.empty()) list += ',';
            // Ports print 1-based: flags 0x05 give "1,3".
            list += format("%d", p + 1);
        }
        SettingValue s;
        s.page = kAccess;
        s.label = format("Access entry %d", ++listed);
        s.text = ov::dottedText(ip) + " " + ov::dottedText(mask) + " ports " + list;
        out.push_back(std::move(s));
    }
}

}  // namespace

// Port -1 means no port prefix; port 0 in a mode section M with label L gives "Port 1 / M / L".
std::string SettingValue::path() const {
    std::string p;
    if (port >= 0) p = format("Port %d / ", port + 1);
    if (!section.empty()) p += section + " / ";
    return p + label;
}

// With offeredOnly false every row that the family delivers is collected, which lets diffSettings
// compare settings that show would hide.
std::vector<SettingValue> collectSettings(const ServerRecord& record, bool offeredOnly) {
    std::vector<SettingValue> out;
    SettingReader reader(record);
    // Port runs go from 1 up to the reader's slot count: a record reporting 0 ports still lists
    // port 1, and one reporting more ports than slots lists only the slots.
    const int ports = static_cast<int>(
        std::clamp<std::uint32_t>(record.portCount, 1, static_cast<std::uint32_t>(reader.slots())));
    auto each = [&](const char* page, bool perPort) {
        // Page-wide rows run once and are stored with port -1.
        const int portRuns = perPort ? ports : 1;
        for (int port = 0; port < portRuns; ++port) {
            for (const Row& row : allRows()) {
                if (std::strcmp(row.page, page) != 0) continue;
                if (offeredOnly && !offered(record, row)) continue;
                const bool serverWide =
                    config::codeForm(row.code).scope == config::CodeScope::Server;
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
    // Read as one block with port 0 and placed between the serial and password pages, matching
    // renderShow's page order.
    if (auto table = reader.element(kCodeAccessTable, 0)) addAccessEntries(out, record, *table);
    each(kPasswordPage, false);
    each(kSnmp, false);
    return out;
}

std::string statusText(const ServerRecord& record) {
    // Only bit 0 of passwordSet is tested; without it the Status line is left out.
    if (!(record.passwordSet & 1)) return {};
    return (record.flags & kFlagLocked) ? "Locked" : "Unlocked";
}

std::string renderShow(const ServerRecord& record) {
    std::string out;
    // Pads the label to `width` columns, or adds a single space when the label is already that
    // long; an empty value prints the label alone.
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
    line("IP Address", ov::addressText(ov::Ipv4Address::fromNetworkOrder(record.replyAddress)),
         kPane);
    // When the address the server reports differs from the one it answered from, the reported one
    // follows in brackets on an unlabelled line.
    if (record.reportedAddress != record.replyAddress)
        line("",
             "(" + ov::addressText(ov::Ipv4Address::fromNetworkOrder(record.reportedAddress)) + ")",
             kPane);
    line("Netmask", ov::addressText(ov::Ipv4Address::fromNetworkOrder(record.netmask)), kPane);
    line("Gateway", ov::addressText(ov::Ipv4Address::fromNetworkOrder(record.gateway)), kPane);
    line("MAC Address", ov::macText(record.mac), kPane);
    line("Serial No", format("%05d", record.serial), kPane);
    line("Firmware Ver.", versionText(record.firmware), kPane);
    if (!statusText(record).empty()) line("Status", statusText(record), kPane);

    const std::vector<SettingValue> settings = collectSettings(record, true);
    constexpr std::size_t kColumn = 32;
    // Pages print in this order; an empty page is skipped, except Access Control, which then says
    // it has no entries.
    for (const char* page : {kNetwork, kOpMode, kSerial, kAccess, kPasswordPage, kSnmp}) {
        std::vector<const SettingValue*> rows;
        for (const SettingValue& s : settings)
            if (s.page == page) rows.push_back(&s);
        if (rows.empty() && page != kAccess) continue;
        out += "\n[" + std::string(page) + "]\n";
        // Without listed entries the server grants access to every host.
        if (rows.empty()) out += "  (no entries)\n";
        // port and section hold the last heading printed, so each heading is written only when it
        // changes; this works because collectSettings emits settings page by page and port by
        // port.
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
                line(format("  Port %d", port + 1),
                     page == kSerial ? config::portSettingsText(record, port) : "", kColumn);
            }
            // Per-port settings are indented one level deeper than page-wide ones.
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

// One line per difference: settings present on both sides with different text, and settings on one
// side only, shown against "(none)"; lines follow before's order, then additions in after's order.
std::vector<std::string> diffSettings(const ServerRecord& before, const ServerRecord& after) {
    const std::vector<SettingValue> a = collectSettings(before, false);
    const std::vector<SettingValue> b = collectSettings(after, false);
    auto shown = [](const std::string& t) { return t.empty() ? std::string("(empty)") : t; };
    std::vector<std::string> lines;
    // Keeps the last setting of `after` for each path.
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
        // Secrets compare by raw bytes; when both sides render the same, as "(set)" and "(set)",
        // the line says "(changed)" instead of showing anything of the value.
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

// Joins the names of the groups whose bits are set, in kChangeGroups order; a mask with no known
// bit gives "(none)".
std::string groupNames(std::uint32_t changeMask) {
    std::string out;
    for (const ChangeGroup& g : kChangeGroups) {
        if (!(changeMask & g.bit)) continue;
        if (!out.empty()) out += ", ";
        out += g.name;
    }
    return out.empty() ? "(none)" : out;
}

}  // namespace vexor::cli
