// The decoded values of a session as CSV (RFC 4180, UTF-8 without a byte-order mark, CR LF line
// ends): a header line, then one line per run: time (ISO 8601 local time with milliseconds),
// software type, command, round trip in microseconds, result, and one column per decoded label in
// order of first appearance over the runs. A run without a reply leaves the round trip empty;
// values a run did not decode are empty cells. Texts that came from the controller (labels and
// text values) get a leading apostrophe when they begin with TAB or CR, or with = + - @ (or
// their full-width forms) after any leading white space, zero-width spaces or byte-order mark,
// so that a spreadsheet shows them instead of running them as formulas; a text that is a plain
// number ("-2") stays as it is, so that readers take it for a number.
//
// Error model: writeValuesCsv returns false, with a reason that names the file, when the file
// cannot be written or its name is refused (see common/safe_writes.h). Thread rules: none.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "tester/protocol/run_values.h"

namespace ostrel {

// The field as RFC 4180 wants it: quoted when it holds a comma, a quote, CR or LF (or starts or
// ends with a blank, which spreadsheets would trim), quotes doubled.
std::string csvField(std::string_view text);

// The text with a leading apostrophe when a spreadsheet would take it for a formula.
std::string spreadsheetText(std::string_view text);

// "2026-12-14T09:38:44.123", local time.
std::string isoLocalTime(std::int64_t timeMs);

void writeValuesCsv(std::ostream& out, const RunTable& table);
// Replaces the file whole; a symbolic link or another user's file in its place is refused.
bool writeValuesCsv(const std::string& path, const RunTable& table, std::string& error);

}  // namespace ostrel
