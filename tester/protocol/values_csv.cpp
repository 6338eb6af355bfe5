#include "tester/protocol/values_csv.h"

#include <cstdio>
#include <ctime>
#include <fstream>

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

std::string spreadsheetText(std::string_view text) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        return "'" + std::string(text);
    return std::string(text);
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

bool writeValuesCsv(const std::string& path, const RunTable& table) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    writeValuesCsv(out, table);
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace ostrel
