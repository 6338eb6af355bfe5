#include "tester/protocol/values_csv.h"

#include <cstdio>
#include <ctime>
#include <sstream>
#include <utility>

#include "common/safe_writes.h"
#include "tester/protocol/catalogue.h"

namespace ostrel {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string softwareTypeText(int number) {
    if (const SoftwareType* type = findSoftwareType(number)) return std::string(type->name);
    return number < 0 ? std::string() : std::to_string(number);
}

}  // namespace

std::string csvField(std::string_view text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return std::string(text);
    std::string field = "\"";
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

namespace {

// The code point that starts `text` and its length in bytes; 0 and 0 for an empty text or a
// broken sequence (which no spreadsheet reads as a formula character).
std::pair<char32_t, std::size_t> firstCodePoint(std::string_view text) {
    if (text.empty()) return {0, 0};
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {lead, 1};
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() < length) return {0, 0};
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

// What spreadsheets pass over before they look for a formula's first character: white space,
// the Unicode spaces, the zero-width characters and the byte-order mark.
bool isLeadingBlank(char32_t c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x00A0:
        case 0x1680:
        case 0x180E:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x2060:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200D;
    }
}

// = + - @ and their full-width forms, which some spreadsheets fold to the ASCII ones.
bool isFormulaStart(char32_t c) {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == 0xFF1D || c == 0xFF0B ||
           c == 0xFF0D || c == 0xFF20;
}

// An optional sign, digits with at most one decimal point, an optional exponent: a reader takes
// it for the number it is, and no formula can hide in it.
bool isPlainNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

}  // namespace

std::string spreadsheetText(std::string_view text) {
    if (isPlainNumber(text)) return std::string(text);
    // A text that starts with TAB or CR is marked even without a formula character behind it.
    bool mark = !text.empty() && (text.front() == '\t' || text.front() == '\r');
    for (std::string_view rest = text; !mark;) {
        const auto [c, length] = firstCodePoint(rest);
        if (length == 0) break;
        mark = isFormulaStart(c);
        if (!isLeadingBlank(c)) break;
        rest.remove_prefix(length);
    }
    return mark ? "'" + std::string(text) : std::string(text);
}

std::string isoLocalTime(std::int64_t timeMs) {
    std::int64_t seconds = timeMs / 1000;
    std::int64_t millis = timeMs % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

void writeValuesCsv(std::ostream& out, const RunTable& table) {
    out << "time,software type,command,round trip (us),result";
    for (std::size_t c = 0; c < table.columnCount(); ++c)
        out << ',' << csvField(spreadsheetText(table.columnLabel(c)));
    out << kLineEnd;

    std::vector<const RunTable::Cell*> row(table.columnCount());
    for (std::size_t run = 0; run < table.runCount(); ++run) {
        const RunHeader header = table.header(run);
        out << isoLocalTime(header.timeMs) << ',' << csvField(softwareTypeText(header.softwareType))
            << ',' << csvField(header.command) << ',';
        if (header.result != RunResult::Timeout && header.result != RunResult::ConnectionError)
            out << header.roundTripUs;
        out << ',' << runResultText(header.result);
        std::fill(row.begin(), row.end(), nullptr);
        for (const RunTable::Cell& cell : table.cells(run)) row[cell.column] = &cell;
        for (const RunTable::Cell* cell : row) {
            out << ',';
            if (!cell) continue;
            if (cell->text == RunTable::kNumber) {
                out << cell->number;
            } else {
                out << csvField(spreadsheetText(table.text(cell->text)));
            }
        }
        out << kLineEnd;
    }
}

bool writeValuesCsv(const std::string& path, const RunTable& table, std::string& error) {
    std::ostringstream out;
    writeValuesCsv(out, table);
    const std::string text = std::move(out).str();
    return ov::replaceFile(path, text.data(), text.size(), error);
}

}  // namespace ostrel
