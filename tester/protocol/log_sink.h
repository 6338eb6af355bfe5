// The command log as the transaction and the decoders see it.
//
// Rows are two texts, action and data. Rows added with addLogRow also go to the in-memory log that
// the export writes; addViewRow rows and setLastData changes touch only the view.
// A sink must accept rows from a nested run: a message box shown by one run may let another run
// (an auto-resend tick) add rows before the first run goes on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

class LogSink {
public:
    virtual ~LogSink() = default;

    virtual void addLogRow(std::string_view action, std::string_view data) = 0;
    virtual void addViewRow(std::string_view action) = 0;
    virtual void setLastData(std::string_view data) = 0;

    // One row per 16 bytes, action empty, data "%02X " per byte (trailing space kept). None for no
    // bytes.
    void addHexDumpRows(std::span<const std::uint8_t> bytes);
    // addLogRow(name, "%lld"). Virtual so that a sink can keep the number itself.
    virtual void addNumberRow(std::string_view name, long long number);
    // The rows that follow, until the run ends, are the reply's decoded values. Sinks that only
    // show rows ignore it.
    virtual void beginDecodedRows() {}
};

// Formats bytes as "%02X " each, the text of one hex dump row.
std::string hexRowText(std::span<const std::uint8_t> bytes);

}  // namespace ostrel
