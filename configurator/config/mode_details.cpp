/*
 * Describes each operating mode's detail dialog as constexpr data: a DetailLayout of fields, plus
 * a check order and a set order of field indexes. DetailForm drives one use of a layout.
 * openDetails picks the layout for a mode, refusing Host Based without the server feature, and
 * load fills each field's text, check box and held word from the record. validate runs checkField
 * over the check order and stops at the first message, and store writes the shown fields back in
 * the set order, so accept stores only after every check passes. Free functions turn typed text
 * into numbers and addresses, and the two access-page forms turn their entries into host-order
 * numbers and port flags.
 */
#include "configurator/config/mode_details.h"

#include <array>
#include <cstdio>

#include "common/net_address.h"
#include "configurator/config/access_table_model.h"
#include "configurator/config/setting_values.h"
#include "configurator/config/settings_sheet.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace {

constexpr std::uint32_t kWordMax = 0xFFFF;
constexpr std::uint32_t kAliveMax = 99;
constexpr std::uint32_t kAliveEntryMax = 0xFF;  // above a byte the entry is no number at all
// The most characters a delimiter entry takes in the TCP Server, TCP Client and UDP dialogs; Host
// Based delimiters pass 0, which checkField treats as no limit.
constexpr int kDelimiterChars = 2;
// FixedPort rows show this base plus the port selector, so with port 2 the data port reads 952 and
// the command port 968; these rows are in no check or set order.
constexpr int kHostDataPortBase = 950;
constexpr int kHostCommandPortBase = 966;

// Only space and tab count as blanks, so a newline or other whitespace around a number makes
// parseNumber reject the entry.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Strips blanks and tabs from both ends; an all-blank view comes back empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Characters, not bytes: the entries hold UTF-8.
int characterCount(std::string_view s) {
    // Counts every byte that is not a UTF-8 continuation byte (top bits 10), so a two-byte
    // character counts once.
    int n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The fields of each dialog, top to bottom.
constexpr const char* kAliveLabel = "TCP alive check time";
constexpr const char* kAliveHint = "(0-99, 0:disable)";
constexpr const char* kHexHint = "(Hex: 00-FF)";

// Every mode's alive row shares the label, unit and hint and differs only in its setting code;
// checkField applies the 0 to 99 range by kind.
constexpr DetailField aliveField(int code) {
    return {FieldKind::AliveTime, code, kAliveLabel, "minutes", kAliveHint};
}
constexpr DetailField portField(int code) {
    return {FieldKind::Word, code, "TCP Port", "", ""};
}
constexpr DetailField destinationField(int code) {
    return {FieldKind::Address, code, "Destination IP addr", "", ""};
}
// The hint's range is written two ways, as each dialog has it.
constexpr const char* kDashHint = "(0-65535, 0:disable)";
constexpr const char* kDotsHint = "(0..65535, 0:disable)";
// hostOnly becomes needsHostDelimiters, so load hides the row on a server without the host
// delimiter feature, and validate and store skip it.
constexpr DetailField forceField(int code, const char* hint, bool hostOnly = false) {
    return {FieldKind::Word, code, "Force transmit timeout", "ms", hint, 0, hostOnly};
}
constexpr DetailField inactivityField(int code) {
    return {FieldKind::Word, code, "Inactivity time", "ms", kDashHint};
}
// maxChars 0 skips the length check in checkField. The text is not checked as hexadecimal;
// storeDelimiter keeps the held character when no hex digit leads.
constexpr DetailField delimiterField(int code, const char* label, int maxChars,
                                     bool hostOnly = false) {
    return {FieldKind::Delimiter, code, label, "", kHexHint, maxChars, hostOnly};
}

constexpr DetailField kPairMaster[] = {
    {FieldKind::Address, kCodePairMasterRemoteIp, "Remote IP", "", ""},
    aliveField(kCodePairMasterAlive),
};
constexpr DetailField kPairSlave[] = {
    {FieldKind::Address, kCodePairSlaveRemoteIp, "Remote IP", "", ""},
    aliveField(kCodePairSlaveAlive),
};
// Only the alive time is checked: address rows fall through checkField's default and are written
// as addressFromText makes them.
constexpr std::uint8_t kPairCheck[] = {1};
constexpr std::uint8_t kPairSet[] = {0, 1};

constexpr DetailField kHostBased[] = {
    {FieldKind::FixedPort, kHostDataPortBase, "TCP data port", "", ""},
    {FieldKind::FixedPort, kHostCommandPortBase, "TCP command port", "", ""},
    aliveField(kCodeHostAlive),
    delimiterField(kCodeHostDelimiter1, "Delimiter 1", 0, true),
    delimiterField(kCodeHostDelimiter2, "Delimiter 2", 0, true),
    forceField(kCodeHostForceTransmit, kDashHint, true),
};
// Checks alive (2) and force transmit (5); the FixedPort rows 0 and 1 are in neither order, so
// they are only shown.
constexpr std::uint8_t kHostCheck[] = {2, 5};
constexpr std::uint8_t kHostSet[] = {2, 3, 4, 5};

constexpr DetailField kTcpServer[] = {
    portField(kCodeServerTcpPort),
    destinationField(kCodeServerDestIp),
    delimiterField(kCodeServerDelimiter1, "Delimiter 1", kDelimiterChars),
    delimiterField(kCodeServerDelimiter2, "Delimiter 2", kDelimiterChars),
    forceField(kCodeServerForceTransmit, kDotsHint),
    inactivityField(kCodeServerInactivity),
    aliveField(kCodeServerAlive),
};
// Indexes into kTcpServer: the delimiters, force transmit, inactivity and alive are checked first
// and the TCP port (0) last, so a bad port is reported only once the rest pass.
constexpr std::uint8_t kTcpServerCheck[] = {2, 3, 4, 5, 6, 0};
constexpr std::uint8_t kTcpServerSet[] = {0, 1, 2, 3, 4, 5, 6};

constexpr DetailField kTcpClient[] = {
    destinationField(kCodeClientDestIp),
    {FieldKind::ConnectMode, kCodeClientConnectMode, "TCP connect on", "", ""},
    portField(kCodeClientTcpPort),
    delimiterField(kCodeClientDelimiter1, "Delimiter 1", kDelimiterChars),
    delimiterField(kCodeClientDelimiter2, "Delimiter 2", kDelimiterChars),
    forceField(kCodeClientForceTransmit, kDashHint),
    inactivityField(kCodeClientInactivity),
    aliveField(kCodeClientAlive),
};
// Checks kTcpClient in the order delimiter 1, delimiter 2, alive, port, inactivity, force
// transmit; the set order writes the destination, then the port, then the connect mode, then the
// rest.
constexpr std::uint8_t kTcpClientCheck[] = {3, 4, 7, 2, 6, 5};
constexpr std::uint8_t kTcpClientSet[] = {0, 2, 1, 3, 4, 5, 6, 7};

constexpr DetailField kEthernetModem[] = {
    portField(kCodeModemTcpPort),
    {FieldKind::Address, kCodeModemDestIp, "Destination IP", "", ""},
    aliveField(kCodeModemAlive),
};
// Alive (2) is checked before the port (0); the set order writes the destination, the alive time
// and then the port.
constexpr std::uint8_t kModemCheck[] = {2, 0};
constexpr std::uint8_t kModemSet[] = {1, 2, 0};

// Four destination rows of begin, end and port; four source rows of begin and end; then the
// listen port, the delimiters and the force-transmit time: the field order is the code order.
constexpr const char* kToLan = "(serial to LAN)";
constexpr const char* kToSerial = "(LAN to serial)";
constexpr const char* kDestRow[] = {"Dest IP addr 1", "Dest IP addr 2", "Dest IP addr 3",
                                    "Dest IP addr 4"};
constexpr const char* kSourceRow[] = {"Src IP addr 1", "Src IP addr 2", "Src IP addr 3",
                                      "Src IP addr 4"};
// Indexes 0 to 11 are the destination rows in threes, 12 to 19 the source rows in twos, and 20 to
// 23 the listen port, the two delimiters and force transmit; for example, destination row 2's End
// is index 4.
constexpr auto kUdp = [] {
    std::array<DetailField, 4 * 3 + 4 * 2 + 4> f{};
    std::size_t i = 0;
    for (int n = 1; n <= 4; ++n) {
        const char* row = kDestRow[n - 1];
        f[i++] = {FieldKind::Address, udpDestBeginCode(n), row, "", "", 0, false, kToLan, "Begin"};
        f[i++] = {FieldKind::Address, udpDestEndCode(n), row, "", "", 0, false, kToLan, "End"};
        f[i++] = {FieldKind::UdpPort, udpDestPortCode(n), row, "", "", 0, false, kToLan, "Port"};
    }
    for (int n = 1; n <= 4; ++n) {
        const char* row = kSourceRow[n - 1];
        f[i++] = {
            FieldKind::Address, udpSourceBeginCode(n), row, "", "", 0, false, kToSerial, "Begin"};
        f[i++] = {FieldKind::Address, udpSourceEndCode(n), row, "", "", 0, false, kToSerial, "End"};
    }
    f[i++] = {FieldKind::Word, kCodeUdpLocalPort, "Local listen port", "", ""};
    f[i++] = delimiterField(kCodeUdpDelimiter1, "Delimiter 1 (Hex)", kDelimiterChars);
    f[i++] = delimiterField(kCodeUdpDelimiter2, "Delimiter 2 (Hex)", kDelimiterChars);
    f[i++] = forceField(kCodeUdpForceTransmit, kDotsHint);
    return f;
}();
// Indexes of the four trailing rows; the static_asserts below tie two of them to their codes, so a
// change in the row layout fails to compile.
constexpr std::uint8_t kUdpListen = 20, kUdpDelimiter1 = 21, kUdpDelimiter2 = 22, kUdpForce = 23;
// Only the trailing rows are checked, because checkField never rejects Address and UdpPort rows.
constexpr std::uint8_t kUdpCheck[] = {kUdpDelimiter1, kUdpDelimiter2, kUdpForce, kUdpListen};
// Writes every field in field order, 0 to 23.
constexpr auto kUdpSet = [] {
    std::array<std::uint8_t, kUdp.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
    return order;
}();
static_assert(kUdp[kUdpListen].code == kCodeUdpLocalPort);
static_assert(kUdp[kUdpForce].code == kCodeUdpForceTransmit);

// Row 0 is the None layout with empty spans, which detailLayout returns for None or for a kind
// with no row.
constexpr DetailLayout kLayouts[] = {
    {DetailKind::None, 0, "", {}, {}, {}},
    {DetailKind::PairMaster, kModePairMaster, "Pair Conneciton", kPairMaster, kPairCheck, kPairSet},
    {DetailKind::PairSlave, kModePairSlave, "Pair Conneciton", kPairSlave, kPairCheck, kPairSet},
    {DetailKind::HostBased, kModeHostBased, "Host Based / Driver Mode", kHostBased, kHostCheck,
     kHostSet},
    {DetailKind::TcpServer, kModeTcpServer, "TCP Server", kTcpServer, kTcpServerCheck,
     kTcpServerSet},
    {DetailKind::TcpClient, kModeTcpClient, "TCP Client", kTcpClient, kTcpClientCheck,
     kTcpClientSet},
    {DetailKind::EthernetModem, kModeEthernetModem, "Ethernet Modem", kEthernetModem, kModemCheck,
     kModemSet},
    {DetailKind::Udp, kModeUdp, "UDP Server/Client", kUdp, kUdpCheck, kUdpSet},
};

// Returns the message of a failing entry, or nullopt; Address, FixedPort, ConnectMode and UdpPort
// rows reach the default and pass.
std::optional<std::string> checkField(const DetailField& f, const std::string& text) {
    switch (f.kind) {
        case FieldKind::AliveTime: {
            const auto v = parseNumber(text);
            // Unreadable text or a value above 255 gets the fixed 0 to 255 message, and 100 to 255
            // gets the 0 to 99 one: "150" reports 0 and 99, while "300" or "abc" gets the 0 and
            // 255 text.
            if (!v || *v > kAliveEntryMax) return std::string(kAliveRangeMessage);
            if (*v > kAliveMax) return rangeMessage(0, kAliveMax);
            return std::nullopt;
        }
        case FieldKind::Word: {
            const auto v = parseNumber(text);
            // Any text parseNumber rejects, such as an empty entry or a minus sign, gets the
            // positive-integer message; saturated huge values then fail the 65535 range.
            if (!v) return std::string(kPositiveMessage);
            if (*v > kWordMax) return rangeMessage(0, kWordMax);
            return std::nullopt;
        }
        case FieldKind::Delimiter:
            // Length counts UTF-8 characters, not bytes, so two multi-byte characters pass a limit
            // of 2.
            if (f.maxChars > 0 && characterCount(text) > f.maxChars)
                return lengthMessage(f.maxChars);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::uint32_t addressFromText(std::string_view text) {
    const auto parsed = ov::parseDotted(trimmed(text));
    const std::uint32_t address = parsed ? parsed->hostOrder() : kNoAddress;
    return address == 0 ? kNoAddress : address;
}

// Shifts each part in as the low byte and fills the missing tail at the end. "10.1" gives 2 parts
// and 0x0A01, which is shifted by 16 to 10.1.0.0. An empty text is a single empty part and gives
// 0, and an inner empty part counts 0, so "1..2" is 1.0.2.0.
std::optional<std::uint32_t> fourPartAddress(std::string_view text) {
    std::uint32_t address = 0;
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = trimmed(text.substr(0, dot));
        // Parts are trimmed before the length test, so " 12 " passes but "0012" is rejected even
        // though its value fits.
        if (++parts > 4 || part.size() > 3) return std::nullopt;
        std::uint32_t v = 0;
        for (char c : part) {
            if (!isDigit(c)) return std::nullopt;
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (v > 255) return std::nullopt;
        address = address << 8 | v;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return address << (8 * (4 - parts));
}

// A nonzero high byte shows the box clear with empty text; otherwise the low byte shows as
// uppercase hex without a leading zero, so 0x000D shows "D" with the box ticked.
DelimiterEntry showDelimiter(std::uint16_t word) {
    if ((word >> 8) != 0) return {false, {}};
    char text[4];
    std::snprintf(text, sizeof text, "%X", word & 0xFFu);
    return {true, text};
}

// Leading blanks are skipped before the hex digits; when none follow, held's low byte is kept, and
// delimiterWord combines the character with the box state.
std::uint16_t storeDelimiter(std::uint16_t held, bool enabled, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    // Only the low 8 bits of the digits count.
    const auto typed = ov::leadingHexLowByte(text.substr(i));
    return delimiterWord(typed.value_or(static_cast<std::uint8_t>(held)), enabled);
}

// Rejects an empty entry, a lone plus sign, a minus sign and any inner blank. Each step clamps at
// 0xFFFFFFFF, and ten times that plus 9 fits in 64 bits, so "99999999999" gives 4294967295.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), 0xFFFFFFFFu);
    }
    return static_cast<std::uint32_t>(v);
}

// Stops at the first non-digit and takes no sign: "12ab" gives 12, "+5" gives 0, and "70000" wraps
// to 4464.
std::uint16_t udpPortFromText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    std::uint16_t v = 0;  // kept in 16 bits as it grows: the same as the value's low 16 bits
    for (; i < text.size() && isDigit(text[i]); ++i)
        v = static_cast<std::uint16_t>(v * 10 + (text[i] - '0'));
    return v;
}

std::string rangeMessage(std::uint32_t low, std::uint32_t high) {
    char text[80];
    std::snprintf(text, sizeof text, "Please enter an integer between %u and %u.", low, high);
    return text;
}

std::string lengthMessage(int maxChars) {
    char text[64];
    std::snprintf(text, sizeof text, "Please enter no more than %d characters.", maxChars);
    return text;
}

// Linear search of kLayouts; a kind with no row gets row 0.
const DetailLayout& detailLayout(DetailKind kind) {
    for (const DetailLayout& l : kLayouts)
        if (l.kind == kind) return l;
    return kLayouts[0];
}

// The None row is skipped, so a mode with no dialog yields None rather than matching row 0's mode
// of 0.
DetailKind detailKindOf(std::uint8_t mode) {
    for (const DetailLayout& l : kLayouts)
        if (l.mode == mode && l.kind != DetailKind::None) return l.kind;
    return DetailKind::None;
}

DetailKind detailKindFor(const ServerRecord& record, std::uint8_t mode) {
    const DetailKind kind = detailKindOf(mode);
    if (kind == DetailKind::HostBased && !hasFeature(record, kFeatureHostMode))
        return DetailKind::None;
    return kind;
}

// "Delimiter 1 (Hex)" becomes "Delimiter 1", and a UDP destination Begin row becomes "Dest IP addr
// 1 Begin"; the block heading is not part of the name.
std::string fieldName(const DetailField& field) {
    std::string name = field.label;
    constexpr std::string_view kHexNote = " (Hex)";
    if (name.ends_with(kHexNote)) name.resize(name.size() - kHexNote.size());
    if (*field.column != '\0') name += std::string(" ") + field.column;
    return name;
}

// form.layout points into the static kLayouts array, so the returned copy keeps a valid pointer.
std::optional<DetailForm> openDetails(const ServerRecord& record, int port, std::uint8_t mode) {
    const DetailKind kind = detailKindFor(record, mode);
    if (kind == DetailKind::None) return std::nullopt;
    DetailForm form;
    form.layout = &detailLayout(kind);
    form.load(record, port);
    return form;
}

// Every per-field vector is resized to the field count and reset, so a reload drops earlier edits.
// Hidden rows keep empty text and are skipped by validate and store. A null layout gives empty
// vectors.
void DetailForm::load(const ServerRecord& record, int port) {
    const std::size_t n = layout ? layout->fields.size() : 0;
    text.assign(n, {});
    checked.assign(n, false);
    shown.assign(n, true);
    held.assign(n, 0);
    connectRow = 0;
    const bool hostDelimiters = hasFeature(record, kFeatureHostDelimiters);
    for (std::size_t i = 0; i < n; ++i) {
        const DetailField& f = layout->fields[i];
        shown[i] = !f.needsHostDelimiters || hostDelimiters;
        if (!shown[i]) continue;
        switch (f.kind) {
            case FieldKind::Address:
                text[i] = ov::addressText(readIpv4(record, f.code, port));
                break;
            case FieldKind::AliveTime:
            case FieldKind::Word:
            case FieldKind::UdpPort:
                text[i] = std::to_string(readNumber(record, f.code, port));
                break;
            case FieldKind::Delimiter: {
                // The loaded word is kept so storeDelimiter can keep its character when the entry
                // holds no hex digit.
                held[i] = static_cast<std::uint16_t>(readNumber(record, f.code, port));
                DelimiterEntry e = showDelimiter(held[i]);
                checked[i] = e.enabled;
                text[i] = std::move(e.text);
                break;
            }
            case FieldKind::FixedPort:
                // A FixedPort code is a base number, not a setting code, so nothing is read from
                // the record.
                text[i] = std::to_string(f.code + port);
                break;
            case FieldKind::ConnectMode:
                // The stored connect mode is mapped to its drop-down row, and store writes the row
                // back as the value.
                connectRow = choiceRow(choiceTable(ChoiceTable::ConnectMode),
                                       readNumber(record, f.code, port));
                break;
        }
    }
}

// Walks the check order, not the field order, and reports the field index: in TCP Server a bad
// delimiter 1 gives field 2 even when the port is also bad.
std::optional<FieldProblem> DetailForm::validate() const {
    if (!layout) return std::nullopt;
    for (std::uint8_t i : layout->checkOrder) {
        if (!shown[i]) continue;
        if (auto message = checkField(layout->fields[i], text[i]))
            return FieldProblem{i, std::move(*message)};
    }
    return std::nullopt;
}

// Stores without checking: an entry that does not parse is written as 0, and a Word above 65535
// goes to writeNumber as typed, which is why validate must pass first.
void DetailForm::store(ServerRecord& record, int port) const {
    if (!layout) return;
    for (std::uint8_t i : layout->setOrder) {
        if (!shown[i]) continue;
        const DetailField& f = layout->fields[i];
        switch (f.kind) {
            case FieldKind::Address:
                writeAddress(record, f.code, port, addressFromText(text[i]));
                break;
            case FieldKind::AliveTime:
            case FieldKind::Word:
                writeNumber(record, f.code, port, parseNumber(text[i]).value_or(0));
                break;
            case FieldKind::UdpPort:
                writeNumber(record, f.code, port, udpPortFromText(text[i]));
                break;
            case FieldKind::Delimiter:
                writeNumber(record, f.code, port, storeDelimiter(held[i], checked[i], text[i]));
                break;
            case FieldKind::ConnectMode:
                writeNumber(record, f.code, port, static_cast<std::uint32_t>(connectRow));
                break;
            // FixedPort rows have no setting to write.
            case FieldKind::FixedPort:
                break;
        }
    }
}

std::optional<FieldProblem> DetailForm::accept(ServerRecord& record, int port) const {
    auto problem = validate();
    if (!problem) store(record, port);
    return problem;
}

// FixedPort rows are skipped because their code is a port base, which could equal a real setting
// code.
int DetailForm::field(int code) const {
    if (!layout) return -1;
    for (std::size_t i = 0; i < layout->fields.size(); ++i)
        if (layout->fields[i].kind != FieldKind::FixedPort && layout->fields[i].code == code)
            return static_cast<int>(i);
    return -1;
}

// An address of 0 shows an empty entry. A netmask equal to kNoAddress selects single host with an
// empty netmask entry, and any other mask selects group.
void AccessGrantForm::load(std::uint32_t a, std::uint32_t m) {
    address = a == 0 ? std::string() : ov::dottedText(ov::Ipv4Address::fromHostOrder(a));
    singleHost = m == kNoAddress;
    netmask = singleHost ? std::string() : ov::dottedText(ov::Ipv4Address::fromHostOrder(m));
}

void AccessGrantForm::chooseSingleHost() {
    singleHost = true;
    netmask.clear();
}

// Group starts with kNoAddress's dotted text in the netmask entry.
void AccessGrantForm::chooseGroup() {
    singleHost = false;
    netmask = ov::dottedText(ov::Ipv4Address::fromHostOrder(kNoAddress));
}

std::uint32_t AccessGrantForm::resultAddress() const {
    return fourPartAddress(address).value_or(0);
}

// Single host returns kNoAddress whatever the netmask text holds, so load followed by
// resultNetmask gives back a kNoAddress mask.
std::uint32_t AccessGrantForm::resultNetmask() const {
    return singleHost ? kNoAddress : fourPartAddress(netmask).value_or(0);
}

// Uses addressText, unlike AccessGrantForm's dottedText; a portCount of 0 or less gives no rows.
void AddPortForm::load(std::uint32_t a, std::uint32_t m, int portCount) {
    address = ov::addressText(ov::Ipv4Address::fromHostOrder(a));
    netmask = ov::addressText(ov::Ipv4Address::fromHostOrder(m));
    rows.clear();
    for (int p = 1; p <= portCount; ++p) rows.push_back("Port" + std::to_string(p));
    selected.assign(rows.size(), true);
}

std::uint16_t AddPortForm::resultFlags() const {
    // Row i is port i + 1, bit i: rows past the sixteenth have no bit.
    std::uint16_t flags = 0;
    // With three rows and rows 1 and 3 selected, bits 0 and 2 are set, giving flags 5.
    for (std::size_t i = 0; i < selected.size() && i < std::size_t{kMaxPortFlags}; ++i)
        if (selected[i]) flags = static_cast<std::uint16_t>(flags | 1u << i);
    return flags;
}

}  // namespace vexor::config
