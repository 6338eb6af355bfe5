#include "tester/ui/log_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/safe_writes.h"

namespace ostrel::ui {

namespace {

// Writes text with every line feed as CR LF: the export is a Windows-style text file, line feeds
// inside a text included.
bool writeWithCrLf(std::FILE* file, std::string_view text) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::string_view part = text.substr(0, lf);
        if (!part.empty() && std::fwrite(part.data(), 1, part.size(), file) != part.size())
            return false;
        if (lf == std::string_view::npos) break;
        if (std::fwrite("\r\n", 1, 2, file) != 2) return false;
        text.remove_prefix(lf + 1);
    }
    return true;
}

}  // namespace

LogRows::Row LogRows::place(std::string_view action, std::string_view data) {
    action = action.substr(0, kMaxText / 2);
    data = data.substr(0, kMaxText / 2);
    const std::size_t total = action.size() + data.size();
    if (chunks_.empty() || total > chunks_.back().size - used_) {
        // A text longer than a chunk gets a chunk of its own size; the next row starts a fresh one.
        const auto size = static_cast<std::uint32_t>(std::max<std::size_t>(kChunkBytes, total));
        chunks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
        used_ = 0;
    }
    char* at = chunks_.back().bytes.get() + used_;
    if (!action.empty()) std::memcpy(at, action.data(), action.size());
    if (!data.empty()) std::memcpy(at + action.size(), data.data(), data.size());
    const Row row{static_cast<std::uint32_t>(chunks_.size() - 1), used_,
                  static_cast<std::uint32_t>(action.size()),
                  static_cast<std::uint32_t>(data.size())};
    used_ += static_cast<std::uint32_t>(total);
    return row;
}

void LogRows::addLogRow(std::string_view action, std::string_view data) {
    Row row = place(action, data);
    log_.push_back(row);
    row.actionLength |= kSharedBit;
    view_.push_back(row);
}

void LogRows::addViewRow(std::string_view action) {
    view_.push_back(place(action, {}));
}

void LogRows::setLastData(std::string_view data) {
    if (view_.empty()) return;
    Row& last = view_.back();
    const std::uint32_t actionLength = last.actionLength & ~kSharedBit;
    const bool atArenaEnd = !(last.actionLength & kSharedBit) && last.chunk + 1 == chunks_.size() &&
                            last.offset + actionLength + last.dataLength == used_;
    data = data.substr(0, kMaxText / 2);
    if (atArenaEnd && data.size() <= chunks_.back().size - last.offset - actionLength) {
        // The usual case ("Receiving..." then its byte count): rewrite the data where it stands.
        if (!data.empty())
            std::memcpy(chunks_.back().bytes.get() + last.offset + actionLength, data.data(),
                        data.size());
        last.dataLength = static_cast<std::uint32_t>(data.size());
        used_ = last.offset + actionLength + last.dataLength;
        return;
    }
    // The action may lie in the chunk that place() is about to leave; chunks never move, so the
    // view into it stays valid while it is copied.
    last = place(actionOf(last), data);
}

void LogRows::clear() {
    std::deque<Row>().swap(view_);
    std::deque<Row>().swap(log_);
    std::vector<Chunk>().swap(chunks_);
    used_ = 0;
}

bool LogRows::appendTo(const std::string& path) const {
    // The rows hold texts that the controller chose: they go only into the user's own regular
    // file, never through a name that someone else planted in a shared folder.
    std::string refused;
    std::FILE* file = ov::openForAppend(path, refused);
    if (!file) return false;
    bool ok = true;
    for (const Row& row : log_) {
        if (!writeWithCrLf(file, actionOf(row)) || std::fputc(' ', file) == EOF ||
            !writeWithCrLf(file, dataOf(row)) || std::fwrite("\r\n", 1, 2, file) != 2) {
            ok = false;
            break;
        }
    }
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

std::size_t LogRows::memoryBytes() const {
    std::size_t bytes = chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& chunk : chunks_) bytes += chunk.size;
    // std::deque keeps its elements in 512-byte blocks and one pointer per block in its map.
    constexpr std::size_t kRowsPerBlock = 512 / sizeof(Row);
    for (std::size_t rows : {view_.size(), log_.size()})
        bytes += (rows / kRowsPerBlock + 1) * (512 + sizeof(void*));
    return bytes;
}

}  // namespace ostrel::ui
