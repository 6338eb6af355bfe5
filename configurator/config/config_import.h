// Configuration file import: the checks before the reader, reading keys and fields from the file,
// and the value conversions that the family readers use.
//
// Errors are result codes; nothing throws. Threads: any; a ConfigFileText is immutable once read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/server_record.h"

namespace vexor::config {

// What a lookup gives for a key that no line of the file holds.
inline constexpr std::string_view kNoValue = "donothing";
// Characters of a line that count; the rest of a longer line is dropped with its line.
inline constexpr std::size_t kMaxLineLength = 199;

// The lines of a configuration file, as the readers see them: a CR before the LF is dropped, a
// line is cut at 199 characters (its tail never becomes a line of its own) and at a NUL byte, and
// lines that begin with "#" are never answers.
class ConfigFileText {
public:
    ConfigFileText() = default;
    explicit ConfigFileText(std::string_view content);
    // The lines hold the password: wiped when the text goes away.
    ~ConfigFileText();
    ConfigFileText(ConfigFileText&&) = default;
    ConfigFileText& operator=(ConfigFileText&&) = default;
    // Reads the whole file from its start (or from where it stands when it cannot seek).
    static ConfigFileText read(std::FILE* file);

    // The second word of the first line whose first word is the file key of `dictionaryKey`, with
    // `index` 1 to 99 appended ("AccessIP12"); "" when that line has one word; kNoValue when no
    // line has the key or the dictionary lacks it.
    std::string value(const char* dictionaryKey, int index) const;
    // As value, but the whole rest of the line after the key and its separators, trailing blanks
    // and tabs removed: texts (server name, password) may hold blanks of their own.
    std::string text(const char* dictionaryKey, int index) const;
    // The field `fieldNumber` of the first line whose field 0 is the key built as for value and,
    // for port above 0, prefixed with "P<port>"; fields are split at every single blank or tab,
    // so empty fields count. "" when the line has fewer fields; kNoValue as for value.
    std::string field(const char* dictionaryKey, int index, int fieldNumber, int port) const;

    std::size_t lineCount() const { return lines_.size(); }

private:
    void add(std::string line);
    std::vector<std::string> lines_;
    std::unordered_map<std::string, std::size_t> byWord_;   // first word -> first line
    std::unordered_map<std::string, std::size_t> byField_;  // field 0 -> first line
};

// Builds a file key: `index` 1 to 99 appended, "P<port>" in front for port above 0.
std::string fileKeyFor(const char* dictionaryKey, int index, int port);

// Conversions of file values. Addresses are returned in network order as a 32-bit number whose
// top byte is the first octet.
// An empty text, one that is not a dotted IPv4 address, and 0.0.0.0 give 255.255.255.255.
std::uint32_t convertAddress(std::string_view text);
// In the access table an empty text and 0.0.0.0 stay 0.0.0.0, so that "any address" netmasks and
// grants to any host survive an export and import.
std::uint32_t convertAccessAddress(std::string_view text);
// The address of one access-table entry. The file writes both 0.0.0.0 and 255.255.255.255 as an
// empty text; the rest of the entry tells them apart: the canonical empty entry (netmask
// 255.255.255.255, no port flags) reads 255.255.255.255, every other entry 0.0.0.0.
std::uint32_t accessEntryAddress(std::string_view text, std::uint32_t netmask,
                                 std::uint16_t portFlags);
// Leading decimal digits as C's strtol reads them; none give 0.
std::uint32_t convertDecimal(std::string_view text);
// Leading hexadecimal digits, either case, optional "0x"; none give 0.
std::uint32_t convertHex(std::string_view text);

// The checks that come before the import reader.
inline constexpr int kImportHeaderOk = 0;
inline constexpr int kImportFormatError = -1;    // "File format error."
inline constexpr int kImportNoModel = -2;        // "Import file did not specified ModelName !"
inline constexpr int kImportModelMismatch = -3;  // "Model type mismatch !"

inline constexpr const char* kTextFormatError = "File format error.";
inline constexpr const char* kTextNoModel = "Import file did not specified ModelName !";
inline constexpr const char* kTextModelMismatch = "Model type mismatch !";

// Checks that the first line begins with "[Vexor Configuration File]" and finds the first line
// whose first word begins with "ModelName"; its second word is read as hexadecimal (-1 for a word
// with another character or more than 20 digits, 0 for none). Leaves the file behind that line.
// kImportHeaderOk with `model` set, kImportFormatError, or kImportNoModel (no line, or 0).
int readImportHeader(std::FILE* file, long long& model);
// kImportHeaderOk when the file's model is the server's, else kImportModelMismatch.
int checkImportModel(long long fileModel, std::uint16_t serverModel);
// The message text of a header result; nullptr for kImportHeaderOk.
const char* importHeaderMessage(int result);

// Runs the server's bound import reader on the file; adds the groups found to changeMask.
// False (nothing read) when the record has no bound family.
bool importConfiguration(ServerRecord& server, std::FILE* file, std::uint32_t& changeMask);

}  // namespace vexor::config
