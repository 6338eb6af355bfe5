// Reading configuration files: the line store with its key lookups, the value conversions, the
// checks before the reader, and the import readers of the six layouts.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/net_address.h"
#include "configurator/config/config_import.h"
#include "configurator/config/dictionary.h"
#include "configurator/config/file_io.h"
#include "configurator/config/record_layouts.h"
#include "configurator/config/safe_files.h"
#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace {

// Only space and tab separate words and fields; any other character, including a form feed or
// vertical tab, belongs to the word it sits in.
constexpr std::string_view kBlanks = " \t";

// A file with more lines than this is no configuration file; the rest is ignored so that a huge
// input cannot exhaust memory.
constexpr std::size_t kMaxLines = 1 << 20;

// Reads one line of any length; keeps at most kMaxLineLength characters of it. False at the end
// of the file when nothing was read.
bool readLine(std::FILE* file, std::string& line) {
    // The caller's buffer is reused from line to line, so it is emptied first.
    line.clear();
    bool any = false;
    bool cut = false;  // a NUL ends what counts of the line
    int c;
    // Reading goes on to the LF or the end of the file even once the kept text is full or cut, so
    // the next call starts at the next line.
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\0') cut = true;
        // One byte beyond the limit is kept for a CR that may precede the LF.
        if (!cut && line.size() <= kMaxLineLength) line += static_cast<char>(c);
    }
    // False only when the end came before any byte; a last line without an LF still counts, and a
    // bare LF gives an empty line and true.
    if (!any) return false;
    // The CR is removed before the length cut. With limit L, a line of L characters plus CR keeps
    // L+1 bytes, drops the CR and keeps all L characters; a line of L+5 characters keeps L+1 and
    // is cut to L.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
    return true;
}

// The first run of non-blank characters, leading blanks skipped. rest receives everything after
// that word, starting with the blank that ends it, or empty when the word reaches the end of the
// line.
std::string_view firstWord(std::string_view line, std::string_view* rest = nullptr) {
    const std::size_t b = line.find_first_not_of(kBlanks);
    // A line of blanks only, or an empty one, has no word and no rest.
    if (b == std::string_view::npos) {
        if (rest) *rest = {};
        return {};
    }
    const std::size_t e = line.find_first_of(kBlanks, b);
    if (rest) *rest = e == std::string_view::npos ? std::string_view{} : line.substr(e);
    return line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

// Unlike firstWord, every single blank ends a field and leading blanks are not skipped: "A  B" has
// field 0 "A", field 1 empty and field 2 "B", and a line starting with a blank has an empty field
// 0. A field past the last gives an empty view.
std::string_view fieldOf(std::string_view line, int number) {
    std::size_t start = 0;
    for (int k = 0;; ++k) {
        const std::size_t e = line.find_first_of(kBlanks, start);
        // With no blank left, substr with npos takes the rest of the line.
        if (k == number) return line.substr(start, e == std::string_view::npos ? e : e - start);
        if (e == std::string_view::npos) return {};
        // Steps over exactly one blank, which is why two blanks in a row make an empty field.
        start = e + 1;
    }
}

}  // namespace

// Splits text in memory the way readLine splits a file: LF ends a line, a CR before it is dropped,
// a NUL ends what counts, and the length is cut to kMaxLineLength.
ConfigFileText::ConfigFileText(std::string_view content) {
    std::size_t start = 0;
    // Stops after kMaxLines lines; later text is ignored.
    while (start < content.size() && lines_.size() < kMaxLines) {
        std::size_t e = content.find('\n', start);
        // A last line without an LF runs to the end of the content.
        if (e == std::string_view::npos) e = content.size();
        std::string_view line = content.substr(start, e - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t nul = line.find('\0');
        if (nul != std::string_view::npos) line = line.substr(0, nul);
        if (line.size() > kMaxLineLength) line = line.substr(0, kMaxLineLength);
        add(std::string(line));
        // Past the LF; for a last line without one this passes the end and the loop stops, and
        // content ending in an LF adds no empty line after it.
        start = e + 1;
    }
}

// Every line, the password line among them, is passed to wipeText before the strings are freed.
ConfigFileText::~ConfigFileText() {
    for (std::string& line : lines_) wipeText(line);
}

// Reads the whole file from its start into a new store; a null file gives an empty store in which
// every lookup finds nothing.
ConfigFileText ConfigFileText::read(std::FILE* file) {
    ConfigFileText text;
    if (file == nullptr) return text;
    // Rewinding means the lines readImportHeader already consumed are read again. When the seek
    // fails, the error flags are cleared and reading starts wherever the file stands.
    if (std::fseek(file, 0, SEEK_SET) != 0) std::clearerr(file);
    std::string line;
    // One reservation big enough for any kept line, CR included, so the buffer is not reallocated
    // while lines are read.
    line.reserve(kMaxLineLength + 1);
    while (text.lines_.size() < kMaxLines && readLine(file, line)) text.add(line);
    // The scratch buffer still holds the last line read, so it is wiped as well.
    wipeText(line);
    return text;
}

// Every line is kept in order; only lines not starting with '#' are indexed, so a commented-out
// key is never found by value, text or field.
void ConfigFileText::add(std::string line) {
    // The index is taken before the push, so it is the line's position in lines_.
    const std::size_t index = lines_.size();
    if (line.empty() || line[0] != '#') {
        // try_emplace keeps the first line for a key: a later line with the same key is stored but
        // never found. byWord_ is keyed by the first word after any blanks; byField_ by field 0,
        // which is empty for a line starting with a blank.
        byWord_.try_emplace(std::string(firstWord(line)), index);
        byField_.try_emplace(std::string(fieldOf(line, 0)), index);
    }
    lines_.push_back(std::move(line));
}

// Builds the key a file line starts with: an optional "P" and port number, the dictionary item's
// file key, then the table index. For a file key K, index 3 and port 2 this gives "P2K3".
std::string fileKeyFor(const char* dictionaryKey, int index, int port) {
    const int slot = findItem(dictionaryKey);
    // An unknown dictionary key gives an empty string, which every lookup turns into kNoValue.
    if (slot >= kDictionarySlots) return {};
    std::string key;
    // Port 0 or less adds no prefix.
    if (port > 0) key = "P" + std::to_string(port);
    key += dictionaryItem(slot).fileKey;
    // An index outside 1 to 99, 0 included, adds nothing, so index 0 names the plain key.
    if (index >= 1 && index <= 99) key += std::to_string(index);
    return key;
}

// The second word of the key's line, or kNoValue when the key is unknown or no line has it. A line
// holding only the key gives an empty string, which counts as present.
std::string ConfigFileText::value(const char* dictionaryKey, int index) const {
    const std::string key = fileKeyFor(dictionaryKey, index, 0);
    if (key.empty()) return std::string(kNoValue);
    const auto it = byWord_.find(key);
    if (it == byWord_.end()) return std::string(kNoValue);
    std::string_view rest;
    firstWord(lines_[it->second], &rest);
    return std::string(firstWord(rest));
}

// Like value but keeps the whole rest of the line, blanks inside it included, trimmed of blanks at
// both ends.
std::string ConfigFileText::text(const char* dictionaryKey, int index) const {
    const std::string key = fileKeyFor(dictionaryKey, index, 0);
    if (key.empty()) return std::string(kNoValue);
    const auto it = byWord_.find(key);
    if (it == byWord_.end()) return std::string(kNoValue);
    std::string_view rest;
    firstWord(lines_[it->second], &rest);
    const std::size_t b = rest.find_first_not_of(kBlanks);
    // A key with nothing after it is present and empty.
    if (b == std::string_view::npos) return {};
    const std::size_t e = rest.find_last_not_of(kBlanks);
    return std::string(rest.substr(b, e - b + 1));
}

// Looks the key up by field 0, so a line starting with a blank is never found here, even though
// value and text can find it.
std::string ConfigFileText::field(const char* dictionaryKey, int index, int fieldNumber,
                                  int port) const {
    const std::string key = fileKeyFor(dictionaryKey, index, port);
    if (key.empty()) return std::string(kNoValue);
    const auto it = byField_.find(key);
    if (it == byField_.end()) return std::string(kNoValue);
    // A found line with a negative field number gives an empty, present value rather than
    // kNoValue.
    if (fieldNumber < 0) return {};
    // A field number past the line's last field also gives an empty string, which still counts as
    // present and is converted and set.
    return std::string(fieldOf(lines_[it->second], fieldNumber));
}

std::uint32_t convertAddress(std::string_view text) {
    const auto a = ov::parseDotted(text);
    return a && a->hostOrder() != 0 ? a->hostOrder() : kNoAddress;
}

std::uint32_t convertAccessAddress(std::string_view text) {
    if (text.empty()) return 0;
    const auto a = ov::parseDotted(text);
    return a ? a->hostOrder() : kNoAddress;
}

// An empty address is 0, except when the entry's netmask is kNoAddress and its flags are 0, when
// it becomes kNoAddress too.
std::uint32_t accessEntryAddress(std::string_view text, std::uint32_t netmask,
                                 std::uint16_t portFlags) {
    if (!text.empty()) return convertAccessAddress(text);
    return netmask == kNoAddress && portFlags == 0 ? kNoAddress : 0;
}

// strtol in base 10: leading whitespace is skipped, reading stops at the first non-digit, and
// empty or non-numeric text gives 0. A negative number wraps through unsigned long, so "-1"
// becomes 0xFFFFFFFF.
std::uint32_t convertDecimal(std::string_view text) {
    const std::string s(text);
    errno = 0;
    const long v = std::strtol(s.c_str(), nullptr, 10);
    return static_cast<std::uint32_t>(static_cast<unsigned long>(v));
}

// strtoul in base 16, so an optional "0x" prefix is accepted and reading stops at the first
// non-hex character; empty text gives 0. The result is cut to 32 bits.
std::uint32_t convertHex(std::string_view text) {
    const std::string s(text);
    const unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
    return static_cast<std::uint32_t>(v);
}

int readImportHeader(std::FILE* file, long long& model) {
    // Cleared first, so every early return leaves 0.
    model = 0;
    if (file == nullptr) return kImportFormatError;
    std::string line;
    static constexpr std::string_view kFirstLine = "[Vexor Configuration File]";
    // The first line only has to begin with the marker; text after it is allowed. A missing or
    // shorter first line is a format error.
    if (!readLine(file, line) || line.compare(0, kFirstLine.size(), kFirstLine) != 0) {
        return kImportFormatError;
    }
    // Scans the following lines for the first whose first word begins with "ModelName"; later
    // ModelName lines are never looked at.
    while (readLine(file, line)) {
        std::string_view rest;
        const std::string_view word = firstWord(line, &rest);
        // A prefix test, so a word such as "ModelNameX" also counts.
        if (word.substr(0, 9) != "ModelName") continue;
        // The model is the second word, read as hexadecimal without a prefix: "311" gives 0x311.
        const std::string_view digits = firstWord(rest);
        long long value = 0;
        // More than 20 characters is taken as no model number at all and gives -1.
        if (digits.size() > 20) {
            value = -1;
        } else {
            for (char c : digits) {
                int d;
                if (c >= '0' && c <= '9') {
                    d = c - '0';
                } else if (c >= 'a' && c <= 'f') {
                    d = c - 'a' + 10;
                } else if (c >= 'A' && c <= 'F') {
                    d = c - 'A' + 10;
                } else {
                    // Any character that is not a hex digit makes the whole value -1, which no
                    // 16-bit model can equal.
                    value = -1;
                    break;
                }
                // Anything beyond 16 bits names no model; keep it from overflowing.
                value = std::min<long long>(value * 16 + d, 0x7FFFFFFF);
            }
        }
        // An empty word or one of zeros gives 0 and counts as no model; -1 and clamped values
        // return kImportHeaderOk and are caught by checkImportModel.
        model = value;
        return value == 0 ? kImportNoModel : kImportHeaderOk;
    }
    // No ModelName line anywhere after the first line.
    return kImportNoModel;
}

// Exact comparison, so -1 or any value clamped at 0x7FFFFFFF always mismatches; the file's "0311"
// read as 0x311 matches a server model of 0x311.
int checkImportModel(long long fileModel, std::uint16_t serverModel) {
    return fileModel == serverModel ? kImportHeaderOk : kImportModelMismatch;
}

// kImportHeaderOk and any unlisted code have no message and give nullptr.
const char* importHeaderMessage(int result) {
    switch (result) {
        case kImportFormatError:
            return kTextFormatError;
        case kImportNoModel:
            return kTextNoModel;
        case kImportModelMismatch:
            return kTextModelMismatch;
        default:
            return nullptr;
    }
}

// False only when there is no file, family or reader; true as soon as the reader has run, however
// much or little it found.
bool importConfiguration(ServerRecord& server, std::FILE* file, std::uint32_t& changeMask) {
    if (file == nullptr || server.family == nullptr || server.family->importReader == nullptr) {
        return false;
    }
    // The reader only ORs groups into changeMask; bits already set are kept.
    server.family->importReader(server, file, changeMask);
    return true;
}

namespace fileio {
namespace {

// Text values are set as bytes by apply itself; convert gives 0 for them.
enum class Conv { Text, Address, AccessAddress, Decimal, Hex };

// A file value of the server as a whole: the rest of the line `key` (index 1 to 99 appended to
// the key for table lines), converted and set as `code`, marking `group`.
struct ServerValue {
    const char* key;
    Conv conv;
    int code;
    std::uint32_t group;
};

// A file value of each port of the per-port layouts: field p of the line `key` for port p, or,
// for a key with a line of its own per port, the value of the line `key`p.
struct PortValue {
    const char* key;
    Conv conv;
    int code;
    std::uint32_t group;
    // False: field p of one shared line; true: the port number is appended to the key as an index.
    bool linePerPort = false;
};

// The delimiter pair of one operating mode: the flags (bit 0 the first, bit 1 the second) and
// the two characters in hexadecimal.
struct DelimiterKeys {
    const char* flags;
    const char* char1;
    const char* char2;
    int code1;
    int code2;
};

// One column of the four UDP table entries: entry n's value goes to code(n). The single-port
// layouts give each column lines of its own; the per-port layouts give each entry a line per
// port, with the columns as fields.
struct UdpColumn {
    // valueKey is read by the single-port layouts with the entry as index; portLineKey, field and
    // the port prefix by the per-port layouts; code maps entry 1 to 4 to its setting.
    const char* valueKey;
    const char* portLineKey;
    int field;
    Conv conv;
    int (*code)(int entry);
};
// Source begin and end share one per-port line as fields 1 and 2; destination begin, end and port
// share another as fields 1 to 3.
constexpr UdpColumn kUdpColumns[] = {
    {"D_CONF_UDP_TABLE_sip_begin", "D_CONF_SIP_BEGIN_END", 1, Conv::Address, udpSourceBeginCode},
    {"D_CONF_UDP_TABLE_sip_end", "D_CONF_SIP_BEGIN_END", 2, Conv::Address, udpSourceEndCode},
    {"D_CONF_UDP_TABLE_dip_begin", "D_CONF_DIP_BEGIN_END_PORT", 1, Conv::Address, udpDestBeginCode},
    {"D_CONF_UDP_TABLE_dip_end", "D_CONF_DIP_BEGIN_END_PORT", 2, Conv::Address, udpDestEndCode},
    {"D_CONF_UDP_TABLE_dport_no", "D_CONF_DIP_BEGIN_END_PORT", 3, Conv::Decimal, udpDestPortCode},
};

// Sets converted file values into one record through the layout's set and collects the groups.
class Reader {
public:
    // The record span is cut to the smaller of the layout's size and the record buffer, so set
    // gets at most both. Ports are cut to the layout's slots: a port count of 40 in a 16-slot
    // layout reads 16 ports.
    Reader(int layoutId, ServerRecord& server, const ConfigFileText& text, std::uint32_t& mask)
        : id_(layoutId),
          record_(std::span<std::uint8_t>(server.configRecord)
                      .first(std::min(layout::info(layoutId).size, server.configRecord.size()))),
          text_(text),
          mask_(mask),
          ports_(static_cast<int>(std::min<std::uint32_t>(
              server.portCount, static_cast<std::uint32_t>(layout::info(layoutId).slots)))) {}

    const ConfigFileText& file() const { return text_; }
    int ports() const { return ports_; }

    // kNoValue marks an absent key; an empty string is present.
    static bool present(const std::string& v) { return v != kNoValue; }

    static std::uint32_t convert(const std::string& v, Conv conv) {
        switch (conv) {
            case Conv::Address:
                return convertAddress(v);
            case Conv::AccessAddress:
                return convertAccessAddress(v);
            case Conv::Decimal:
                return convertDecimal(v);
            case Conv::Hex:
                return convertHex(v);
            case Conv::Text:
                break;
        }
        return 0;
    }

    // Converts a present value and sets it; false for an absent one.
    bool apply(const std::string& v, Conv conv, int code, int port, std::uint32_t group) {
        // Absent values leave the record and the mask untouched.
        if (!present(v)) return false;
        if (conv == Conv::Text) {
            // The text's bytes plus a terminating NUL; the layout's set decides what fits.
            std::vector<std::uint8_t> in(v.begin(), v.end());
            in.push_back(0);
            layout::set(id_, record_, code, port, in);
        } else if (conv == Conv::Address || conv == Conv::AccessAddress) {
            // Addresses go through setAddress, in big-endian order; every other kind goes through
            // setNumber, in little-endian order.
            setAddress(code, port, convert(v, conv));
        } else {
            setNumber(code, port, convert(v, conv));
        }
        // A group is marked only for a value that was present and set.
        mask_ |= group;
        return true;
    }
    bool value(const char* key, Conv conv, int code, std::uint32_t group, int index = 0,
               int port = 0) {
        // A name or password is the rest of its line: cutting it at its first blank would lose
        // the rest of a name like "Line 4 Blender" on every export and import.
        const std::string v = conv == Conv::Text ? text_.text(key, index) : text_.value(key, index);
        // Port is 0-based here, as set expects.
        return apply(v, conv, code, port, group);
    }
    void values(std::span<const ServerValue> rows) {
        // Rows are set in table order, so a later row writing the same code wins.
        for (const ServerValue& v : rows) value(v.key, v.conv, v.code, v.group);
    }
    // The rows of port p (1-based).
    void portValues(std::span<const PortValue> rows, int p) {
        // Port p's line-per-port value is the key with p appended as index, stored at port p-1:
        // for port 3 that is the line K3. Any other value is field 3 of the line K, whose field 0
        // is the key itself.
        for (const PortValue& v : rows) {
            if (v.linePerPort)
                value(v.key, v.conv, v.code, v.group, p, p - 1);
            else
                apply(text_.field(v.key, 0, p, 0), v.conv, v.code, p - 1, v.group);
        }
    }

    // For settings set through setNumber directly, which marks nothing.
    void mark(std::uint32_t group) { mask_ |= group; }

    // Always hands layout::set four little-endian bytes, whatever the setting's width.
    void setNumber(int code, int port, std::uint32_t v) {
        std::array<std::uint8_t, 4> in{};
        putLe32(in, 0, v);
        layout::set(id_, record_, code, port, in);
    }
    // The host-order address is passed in big-endian, network order.
    void setAddress(int code, int port, std::uint32_t a) {
        std::array<std::uint8_t, 4> in{};
        putBe32(in, 0, a);
        layout::set(id_, record_, code, port, in);
    }

    // A delimiter pair of a layout that stores 16-bit words: the flag value (decimal, absent = 0)
    // decides whether each present character is set enabled or as 0xFFFF.
    void delimiters(const std::string& flagsText, const std::string& char1,
                    const std::string& char2, int code1, int code2, int port) {
        // Absent flags count as 0, so every present character is set disabled.
        const std::uint32_t flags = present(flagsText) ? convertDecimal(flagsText) : 0;
        // Flag values above 3 are not defined; they leave both delimiters disabled.
        const bool on1 = flags == 1 || flags == 3;
        const bool on2 = flags == 2 || flags == 3;
        if (present(char1)) {
            // Only the low byte of the hex text is kept: "1A3" gives 0xA3. A disabled character is
            // stored as kDelimiterOff whatever the file says.
            setNumber(code1, port, on1 ? convertHex(char1) & 0xFF : kDelimiterOff);
            // A flags value with neither character line present sets and marks nothing.
            mask_ |= kGroupOpMode;
        }
        if (present(char2)) {
            setNumber(code2, port, on2 ? convertHex(char2) & 0xFF : kDelimiterOff);
            mask_ |= kGroupOpMode;
        }
    }
    // Single-port form: each key's own line, stored at port 0.
    void delimiterValues(std::span<const DelimiterKeys> modes) {
        for (const DelimiterKeys& k : modes)
            delimiters(text_.value(k.flags, 0), text_.value(k.char1, 0), text_.value(k.char2, 0),
                       k.code1, k.code2, 0);
    }
    // Per-port form: field p of each key's line, stored at port p-1.
    void delimiterFields(std::span<const DelimiterKeys> modes, int p) {
        for (const DelimiterKeys& k : modes)
            delimiters(text_.field(k.flags, 0, p, 0), text_.field(k.char1, 0, p, 0),
                       text_.field(k.char2, 0, p, 0), k.code1, k.code2, p - 1);
    }

    // The access table starts empty; any field of any entry that the file names marks the group,
    // and then the whole table replaces the record's.
    template <typename Fetch>
    void accessTable(Fetch fetch) {
        // Zeroed, so entries and fields the file does not name end up 0 in the record.
        std::array<std::uint8_t, kAccessHeaderSize + kAccessEntries * kAccessEntrySize> table{};
        // The entry count is written at offsets 0 and 4 of the header.
        putLe16(table, 0, kAccessEntries);
        putLe16(table, 4, kAccessEntries);
        bool found = false;
        // Entries are numbered from 1 in the file; entry n sits at kAccessHeaderSize +
        // kAccessEntrySize * (n - 1). Within it the address is at +0, the netmask at +4 and the
        // flags at +8.
        for (int n = 1; n <= static_cast<int>(kAccessEntries); ++n) {
            std::string address, netmask, flags;
            fetch(n, address, netmask, flags);
            const std::size_t at = kAccessHeaderSize + kAccessEntrySize * (n - 1);
            // Netmask and flags first: an empty address reads by what the rest of its entry says.
            if (present(netmask)) {
                putBe32(table, at + 4, convertAccessAddress(netmask));
                found = true;
            }
            if (present(flags)) {
                // Flags are hexadecimal and cut to 16 bits.
                putLe16(table, at + 8, static_cast<std::uint16_t>(convertHex(flags)));
                found = true;
            }
            if (present(address)) {
                // Reads back the netmask and flags just stored, which are 0 when the file left
                // them out.
                putBe32(table, at,
                        accessEntryAddress(address, be32(table, at + 4), le16(table, at + 8)));
                found = true;
            }
        }
        // A file naming no field of any entry leaves the record's table as it was.
        if (!found) return;
        mask_ |= kGroupAccess;
        // Set in one piece: entries the file leaves out replace the record's entries with zeros.
        layout::set(id_, record_, kCodeAccessTable, 0, table);
    }
    void accessTableValues() {
        // Single-port layouts: one line per column per entry, the entry number appended to the
        // key.
        accessTable([this](int n, std::string& a, std::string& m, std::string& f) {
            a = text_.value("D_CONF_ASPP_LINK_TABLE_ipaddr", n);
            m = text_.value("D_CONF_ASPP_LINK_TABLE_netmask", n);
            f = text_.value("D_CONF_ASPP_LINK_TABLE_portflags", n);
        });
    }
    void accessTableFields() {
        // Per-port layouts: one line per entry, the entry number appended, with address, netmask
        // and flags as fields 1 to 3.
        accessTable([this](int n, std::string& a, std::string& m, std::string& f) {
            a = text_.field("D_CONF_ASPP_TABLE", n, 1, 0);
            m = text_.field("D_CONF_ASPP_TABLE", n, 2, 0);
            f = text_.field("D_CONF_ASPP_TABLE", n, 3, 0);
        });
    }

    // The UDP tables and local port of a single-port layout.
    void udpValues() {
        // Entries 1 to 4 of every column follow the local port, each with the entry number
        // appended to the column's key.
        value("D_CONF_UDP_PNO", Conv::Decimal, kCodeUdpLocalPort, kGroupOpMode);
        for (int n = 1; n <= 4; ++n)
            for (const UdpColumn& c : kUdpColumns)
                value(c.valueKey, c.conv, c.code(n), kGroupOpMode, n);
    }
    // The UDP local port and tables of port p (1-based) in the per-port layouts.
    void udpFields(int p) {
        // Field p of the shared local port line, stored at port p-1.
        apply(text_.field("D_CONF_UDP_PNO", 0, p, 0), Conv::Decimal, kCodeUdpLocalPort, p - 1,
              kGroupOpMode);
        // For port 2, entry 3, the destination end is field 2 of the line P2 followed by the file
        // key and 3.
        for (int n = 1; n <= 4; ++n)
            for (const UdpColumn& c : kUdpColumns)
                apply(text_.field(c.portLineKey, n, c.field, p), c.conv, c.code(n), p - 1,
                      kGroupOpMode);
    }

    // Name, password and the IP settings that every reader starts with.
    void serverValues(const char* netmaskKey) {
        // Only the netmask key differs between layouts.
        values(std::initializer_list<ServerValue>{
            {"D_CONF_NODE_NAME", Conv::Text, kCodeServerName, kGroupName},
            {"D_CONF_PASSWORD", Conv::Text, kCodePassword, kGroupPassword},
            {"D_CONF_NODE_IPADDR", Conv::Address, kCodeIpAddress, kGroupIp},
            {netmaskKey, Conv::Address, kCodeNetmask, kGroupNetmask},
            {"D_CONF_NODE_GATEWAY", Conv::Address, kCodeGateway, kGroupGateway},
        });
    }

private:
    int id_;
    // A view into server.configRecord; sets land directly in the server's record.
    std::span<std::uint8_t> record_;
    // References: the text and the mask must outlive the Reader.
    const ConfigFileText& text_;
    std::uint32_t& mask_;
    // Already cut to the layout's slots; every per-port loop runs from 1 to this.
    int ports_;
};

// The single-port layouts.

constexpr ServerValue k211Mode[] = {
    {"D_CONF_NODE_REMOTEIP", Conv::Address, kCodePairMasterRemoteIp, kGroupOpMode},
    {"D_CONF_NODE_DHCP", Conv::Decimal, kCodeIpConfig, kGroupIpConfig},
    {"D_CONF_ASYNC_VCTYPE", Conv::Hex, kCodeOpMode, kGroupOpMode},
    {"D_CONF_ASYNC_BAUD", Conv::Decimal, kCodeBaudRate, kGroupSerial},
};
constexpr ServerValue k211Serial[] = {
    {"D_CONF_ASYNC_FLOW", Conv::Decimal, kCodeFlowControl, kGroupSerial},
    {"D_CONF_ASYNC_FIFO", Conv::Decimal, kCodeUartFifo, kGroupSerial},
    {"D_CONF_ASYNC_ADTIME", Conv::Decimal, kCodeServerInactivity, kGroupOpMode},
    {"D_CONF_ASYNC_TCPALIVE", Conv::Decimal, kCodePairMasterAlive, kGroupOpMode},
};
constexpr ServerValue k211Details[] = {
    {"D_CONF_DELI_CHAR1", Conv::Hex, kCodeDelimiterChar1, kGroupOpMode},
    {"D_CONF_DELI_CHAR2", Conv::Hex, kCodeDelimiterChar2, kGroupOpMode},
    {"D_CONF_TCP_MODE", Conv::Hex, kCodeClientConnectMode, kGroupOpMode},
    {"D_CONF_FORCE_SEND", Conv::Decimal, kCodeServerForceTransmit, kGroupOpMode},
    {"D_CONF_TCP_PNO", Conv::Decimal, kCodeServerTcpPort, kGroupOpMode},
};

// Server values, mode, serial, access table, UDP, then delimiters and details; values for the same
// code later in this order win.
void read211(Reader& r) {
    r.serverValues("D_CONF_NODE_IPMASK");
    r.values(k211Mode);
    // One hex byte holds three settings, each stored masked but not shifted: 0x13 gives parity
    // 0x10, data bits 0x03 and stop bits 0x00.
    const std::string io = r.file().value("D_CONF_ASYNC_IOCTL_211", 0);
    if (Reader::present(io)) {
        const std::uint32_t v = convertHex(io);
        r.setNumber(kCodeParity, 0, v & 0x70);
        r.setNumber(kCodeDataBits, 0, v & 0x03);
        r.setNumber(kCodeStopBits, 0, v & 0x0C);
        // Marked once for all three.
        r.mark(kGroupSerial);
    }
    r.values(k211Serial);
    r.accessTableValues();
    r.udpValues();
    // Bit 0 and bit 1 become the two switches: 3 turns both on, 2 only the second.
    const std::string flags = r.file().value("D_CONF_DELI_FLAGS", 0);
    if (Reader::present(flags)) {
        const std::uint32_t v = convertDecimal(flags);
        r.setNumber(kCodeServerDelimiter1On, 0, v & 1);
        r.setNumber(kCodeServerDelimiter2On, 0, v >> 1 & 1);
        r.mark(kGroupOpMode);
    }
    // Here the delimiter characters are plain hex values set whatever the flags say, unlike the
    // pairs read through delimiters.
    r.values(k211Details);
}

constexpr ServerValue k311Mode[] = {
    {"D_CONF_NODE_REMOTEIP", Conv::Address, kCodePairMasterRemoteIp, kGroupOpMode},
    {"D_CONF_NODE_DHCP", Conv::Decimal, kCodeIpConfig, kGroupIpConfig},
    {"D_CONF_ASYNC_VCTYPE", Conv::Hex, kCodeOpMode, kGroupOpMode},
    {"D_CONF_ASYNC_BAUD", Conv::Decimal, kCodeBaudRate, kGroupSerial},
};
constexpr ServerValue k311Serial[] = {
    {"D_CONF_ASYNC_FIFO", Conv::Decimal, kCodeUartFifo, kGroupSerial},
    {"D_CONF_ASYNC_TCPALIVE", Conv::Decimal, kCodePairMasterAlive, kGroupOpMode},
};
// TCP Server, TCP Client and UDP; the single-port 311 layouts and the per-port layouts alike.
constexpr DelimiterKeys kModeDelimiters[] = {
    {"D_CONF_RAW_DELI_FLAGS", "D_CONF_RAW_DEL1", "D_CONF_RAW_DEL2", kCodeServerDelimiter1,
     kCodeServerDelimiter2},
    {"D_CONF_CLI_DELI_FLAGS", "D_CONF_CLI_DEL1", "D_CONF_CLI_DEL2", kCodeClientDelimiter1,
     kCodeClientDelimiter2},
    {"D_CONF_UDP_DELI_FLAGS", "D_CONF_UDP_DEL1", "D_CONF_UDP_DEL2", kCodeUdpDelimiter1,
     kCodeUdpDelimiter2},
};
constexpr ServerValue k311Details[] = {
    {"D_CONF_TCP_MODE", Conv::Hex, kCodeClientConnectMode, kGroupOpMode},
    {"D_CONF_RAW_FTX", Conv::Decimal, kCodeServerForceTransmit, kGroupOpMode},
    {"D_CONF_CLI_FTX", Conv::Decimal, kCodeClientForceTransmit, kGroupOpMode},
    {"D_CONF_UDP_FTX", Conv::Decimal, kCodeUdpForceTransmit, kGroupOpMode},
    {"D_CONF_RAW_PNO", Conv::Decimal, kCodeServerTcpPort, kGroupOpMode},
    {"D_CONF_MDM_PNO", Conv::Decimal, kCodeModemTcpPort, kGroupOpMode},
    {"D_CONF_CLI_PNO", Conv::Decimal, kCodeClientTcpPort, kGroupOpMode},
    {"D_CONF_RAW_IP", Conv::Address, kCodeServerDestIp, kGroupOpMode},
    {"D_CONF_MDM_IP", Conv::Address, kCodeModemDestIp, kGroupOpMode},
    {"D_CONF_CLI_IP", Conv::Address, kCodeClientDestIp, kGroupOpMode},
    {"D_CONF_RAW_INACT", Conv::Decimal, kCodeServerInactivity, kGroupOpMode},
    {"D_CONF_CLI_INACT", Conv::Decimal, kCodeClientInactivity, kGroupOpMode},
    {"D_CONF_RAW_ALIVE", Conv::Decimal, kCodeServerAlive, kGroupOpMode},
    {"D_CONF_CLI_ALIVE", Conv::Decimal, kCodeClientAlive, kGroupOpMode},
};
// Host Based details, in the long layout only.
constexpr DelimiterKeys k311HostDelimiters[] = {
    {"D_CONF_DELI_FLAGS", "D_CONF_ASPP_DEL1", "D_CONF_ASPP_DEL2", kCodeHostDelimiter1,
     kCodeHostDelimiter2},
};
constexpr ServerValue k311HostDetails[] = {
    {"D_CONF_ASPP_FTX", Conv::Decimal, kCodeHostForceTransmit, kGroupOpMode},
};

// The short and long 311 layouts share everything but the Host Based delimiter pair and
// force-transmit value.
void read311(Reader& r, bool longLayout) {
    r.serverValues("D_CONF_NODE_IPMASK");
    r.values(k311Mode);
    r.accessTableValues();
    r.udpValues();
    const std::string io = r.file().value("D_CONF_ASYNC_IOCTL_311", 0);
    if (Reader::present(io)) {
        const std::uint32_t v = convertHex(io);
        // Different bits than the 211 byte, and flow control shares it: 0xC3 gives parity 0x00,
        // data bits 0x03, stop bits 0x00 and flow 0xC0.
        r.setNumber(kCodeParity, 0, v & 0x34);
        r.setNumber(kCodeDataBits, 0, v & 0x03);
        r.setNumber(kCodeStopBits, 0, v & 0x08);
        r.setNumber(kCodeFlowControl, 0, v & 0xC0);
        r.mark(kGroupSerial);
    }
    // Flow control is not in this list because the IO byte already sets it.
    r.values(k311Serial);
    // Each mode's characters go through the flag-gated pairs.
    r.delimiterValues(kModeDelimiters);
    r.values(k311Details);
    if (longLayout) {
        r.delimiterValues(k311HostDelimiters);
        r.values(k311HostDetails);
    }
}

// The per-port layouts.

constexpr ServerValue k3xxServer[] = {
    {"D_CONF_NODE_DHCP", Conv::Decimal, kCodeIpConfig, kGroupIpConfig},
    {"D_CONF_NODE_REMOTEIP", Conv::Address, kCodeRemoteIp, kGroupOpMode},
};
constexpr PortValue k3xxPortSerial[] = {
    {"D_CONF_ASYNC_VCTYPE2", Conv::Hex, kCodeOpMode, kGroupOpMode},
    {"D_CONF_ASYNC_IF_TYPE_3xx", Conv::Hex, kCodeInterfaceA, kGroupSerial},
    {"D_CONF_ASYNC_485_MODE_3xx", Conv::Hex, kCodeInterfaceB, kGroupSerial},
    {"D_CONF_ASYNC_BAUD", Conv::Decimal, kCodeBaudRate, kGroupSerial},
    {"D_CONF_ASYNC_IOCTL2_3xx", Conv::Hex, kCodeIoControl, kGroupSerial},
    {"D_CONF_ASYNC_FLOW2", Conv::Hex, kCodeFlowControl, kGroupSerial},
    {"D_CONF_ASYNC_FIFO", Conv::Decimal, kCodeUartFifo, kGroupSerial},
    {"D_CONF_ASYNC_TCPALIVE", Conv::Decimal, kCodeHostAlive, kGroupOpMode},
};
// The alive times of the modes share one setting: the last one the file names wins.
constexpr PortValue k3xxPortDetails[] = {
    {"D_CONF_CLI_CONNECT_3xx", Conv::Hex, kCodeClientConnectMode, kGroupOpMode},
    {"D_CONF_RAW_FTX", Conv::Decimal, kCodeServerForceTransmit, kGroupOpMode},
    {"D_CONF_CLI_FTX", Conv::Decimal, kCodeClientForceTransmit, kGroupOpMode},
    {"D_CONF_UDP_FTX", Conv::Decimal, kCodeUdpForceTransmit, kGroupOpMode},
    {"D_CONF_RAW_PNO", Conv::Decimal, kCodeServerTcpPort, kGroupOpMode},
    {"D_CONF_CLI_PNO", Conv::Decimal, kCodeClientTcpPort, kGroupOpMode},
    {"D_CONF_RAW_IP", Conv::Address, kCodeServerDestIp, kGroupOpMode, true},
    {"D_CONF_CLI_IP", Conv::Address, kCodeClientDestIp, kGroupOpMode, true},
    {"D_CONF_RAW_INACT", Conv::Decimal, kCodeServerInactivity, kGroupOpMode},
    {"D_CONF_CLI_INACT", Conv::Decimal, kCodeClientInactivity, kGroupOpMode},
    {"D_CONF_RAW_ALIVE", Conv::Decimal, kCodeHostAlive, kGroupOpMode},
    {"D_CONF_CLI_ALIVE", Conv::Decimal, kCodeHostAlive, kGroupOpMode},
};
constexpr DelimiterKeys k3xxHostDelimiters[] = {
    {"D_CONF_ASPP_DELI_FLAGS", "D_CONF_ASPP_DEL1", "D_CONF_ASPP_DEL2", kCodeHostDelimiter1,
     kCodeHostDelimiter2},
};
constexpr PortValue k3xxPortHost[] = {
    {"D_CONF_ASPP_FTX", Conv::Decimal, kCodeHostForceTransmit, kGroupOpMode},
};

// Serial values for all ports first, then the server-wide access table, then each port's UDP,
// delimiters and details, then the Host Based values of all ports.
void read3xx(Reader& r) {
    r.serverValues("D_CONF_NODE_IPMASK");
    r.values(k3xxServer);
    // Ports are 1-based here; every value lands at port p-1.
    for (int p = 1; p <= r.ports(); ++p) r.portValues(k3xxPortSerial, p);
    r.accessTableFields();
    for (int p = 1; p <= r.ports(); ++p) {
        r.udpFields(p);
        r.delimiterFields(kModeDelimiters, p);
        r.portValues(k3xxPortDetails, p);
    }
    // A separate pass, so the Host Based values are set after all other per-port values.
    for (int p = 1; p <= r.ports(); ++p) {
        r.delimiterFields(k3xxHostDelimiters, p);
        r.portValues(k3xxPortHost, p);
    }
}

// The 303 has no remote IP value.
constexpr ServerValue k303Server[] = {
    {"D_CONF_NODE_DHCP", Conv::Decimal, kCodeIpConfig, kGroupIpConfig},
};
constexpr PortValue k303PortSerial[] = {
    {"D_CONF_TTY_VCTYPE", Conv::Hex, kCodeOpMode, kGroupOpMode},
    {"D_CONF_TTY_BAUD", Conv::Decimal, kCodeBaudRate, kGroupSerial},
    {"D_CONF_TTY_IOCTL", Conv::Hex, kCodeIoControl, kGroupSerial},
    {"D_CONF_TTY_FLOW", Conv::Hex, kCodeFlowControl, kGroupSerial},
    {"D_CONF_PORT_FLAGS", Conv::Decimal, kCodeUartFifo, kGroupSerial},
};
// The delimiter flags are stored as one number here, not split into two switches, and the
// characters are set without gating.
constexpr PortValue k303PortDetails[] = {
    {"D_CONF_DELI_FLAGS", Conv::Decimal, kCodeDelimiterBits, kGroupOpMode},
    {"D_CONF_DELI_CHAR1", Conv::Hex, kCodeDelimiterChar1, kGroupOpMode},
    {"D_CONF_DELI_CHAR2", Conv::Hex, kCodeDelimiterChar2, kGroupOpMode},
    {"D_CONF_TCP_MODE", Conv::Hex, kCodeConnectMode303, kGroupOpMode},
    {"D_CONF_FORCE_SEND", Conv::Decimal, kCodeForceTransmit303, kGroupOpMode},
    {"D_CONF_RTELNET_PORT", Conv::Decimal, kCodeTcpPort303, kGroupOpMode},
    {"D_CONF_DYNAMIC_DST", Conv::Address, kCodeDestIp303, kGroupOpMode, true},
    {"D_CONF_IDLE_TIME", Conv::Decimal, kCodeInactivity303, kGroupOpMode},
    {"D_CONF_TCPCHKTOUT", Conv::Decimal, kCodeHostAlive, kGroupOpMode},
};

// Same order as read3xx, but with the 303's netmask key and no mode delimiter pairs or Host Based
// pass.
void read303(Reader& r) {
    r.serverValues("D_CONF_ROUTI_NETMASK");
    r.values(k303Server);
    for (int p = 1; p <= r.ports(); ++p) r.portValues(k303PortSerial, p);
    r.accessTableFields();
    for (int p = 1; p <= r.ports(); ++p) {
        r.udpFields(p);
        r.portValues(k303PortDetails, p);
    }
}

}  // namespace

void readConfiguration(int layoutId, ServerRecord& server, std::FILE* file,
                       std::uint32_t& changeMask) {
    // The whole file is read into the line store before any value is set; it starts from the
    // file's beginning, header included.
    const ConfigFileText text = ConfigFileText::read(file);
    Reader r(layoutId, server, text, changeMask);
    switch (layoutId) {
        // Both 211 layouts read the same keys; the layout id passed to set decides where each
        // value lands.
        case layout::k211Short:
        case layout::k211Long:
            read211(r);
            return;
        case layout::k311Short:
            read311(r, false);
            return;
        case layout::k311Long:
            read311(r, true);
            return;
        case layout::k3xx:
            read3xx(r);
            return;
        case layout::k303:
            read303(r);
            return;
        // An unknown layout reads the file but sets nothing and marks no group.
        default:
            return;
    }
}

}  // namespace fileio
}  // namespace vexor::config
