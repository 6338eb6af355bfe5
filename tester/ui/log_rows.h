// The command log's rows, held compactly so that the log can grow to millions of rows: the view's
// rows and the in-memory log that the export writes. Texts live in an arena of fixed chunks that
// never move (appending never copies what is already stored); a row is 16 bytes that point into it.
//
// Error model: nothing throws but std::bad_alloc; appendTo returns false when the file cannot be
// opened or written. Thread rules: one thread (the user-interface thread); no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ui {

class LogRows {
public:
    // A view row that also goes to the in-memory log.
    void addLogRow(std::string_view action, std::string_view data);
    // A view row only, with empty data.
    void addViewRow(std::string_view action);
    // Replaces the data of the view's last row; the in-memory log keeps what it had. No rows:
    // nothing.
    void setLastData(std::string_view data);
    // Empties the view and the in-memory log and gives their memory back.
    void clear();

    std::size_t viewSize() const { return view_.size(); }
    std::size_t logSize() const { return log_.size(); }
    std::string_view viewAction(std::size_t row) const { return actionOf(view_[row]); }
    std::string_view viewData(std::size_t row) const { return dataOf(view_[row]); }
    std::string_view logAction(std::size_t row) const { return actionOf(log_[row]); }
    std::string_view logData(std::size_t row) const { return dataOf(log_[row]); }

    // Appends the in-memory log, oldest row first, to the file (created when missing) as
    // "action data" lines in UTF-8 without a byte-order mark; every line feed, the line ends and
    // any inside a text, is written as CR LF. False when the file cannot be opened or written, and
    // when it is not the user's own regular file with no other name (see common/safe_writes.h).
    bool appendTo(const std::string& path) const;

    // Heap bytes held by the texts' arena and the row tables (an estimate of the tables' blocks).
    std::size_t memoryBytes() const;

private:
    static constexpr std::uint32_t kChunkBytes = 1u << 20;
    static constexpr std::uint32_t kSharedBit = 0x80000000u;
    static constexpr std::uint32_t kMaxText = 0x7FFFFFFFu;

    // Action and data stand side by side in one chunk. kSharedBit in actionLength: the in-memory
    // log points at the same bytes, so they must not be rewritten in place.
    struct Row {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t actionLength;
        std::uint32_t dataLength;
    };
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::uint32_t size;
    };

    Row place(std::string_view action, std::string_view data);
    std::string_view actionOf(const Row& row) const {
        return {chunks_[row.chunk].bytes.get() + row.offset, row.actionLength & ~kSharedBit};
    }
    std::string_view dataOf(const Row& row) const {
        return {chunks_[row.chunk].bytes.get() + row.offset + (row.actionLength & ~kSharedBit),
                row.dataLength};
    }

    std::vector<Chunk> chunks_;
    std::uint32_t used_ = 0;  // bytes used in the last chunk
    std::deque<Row> view_;
    std::deque<Row> log_;
};

}  // namespace ostrel::ui
