// The window's document: the list of known servers (at most 256 records, each owned through a
// shared_ptr so that a task's worker never outlives what it touches) and the rules by which the
// two searches change it. No window system here.
// Threads: the user-interface thread only; task workers see private copies or the shared records
// only while a modal task dialog runs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "configurator/protocol/server_record.h"

namespace vexor::app {

using RecordPtr = std::shared_ptr<ServerRecord>;

// Same server: model code, serial number and MAC address.
bool sameServer(const ServerRecord& a, const ServerRecord& b);

class ServerDocument {
public:
    const std::vector<RecordPtr>& servers() const { return servers_; }
    std::size_t size() const { return servers_.size(); }
    RecordPtr at(std::size_t row) const { return row < servers_.size() ? servers_[row] : nullptr; }

    // After a broadcast search: the Fixed records of the old list in order, then each found record
    // (only those whose task finished without failure) in the order found, replacing a kept record
    // of the same server in place, else appended while the list has room.
    void rebuild(const std::vector<RecordPtr>& found);
    // After a search by address: each found record, marked Fixed, replaces the record of the same
    // server or is appended while the list has room. The row of the last one merged, or -1.
    int merge(const std::vector<RecordPtr>& found);
    void clear() { servers_.clear(); }

    // The texts of the list's columns and the detail pane (MAC addresses: ov::macText).
    static std::string listAddressText(const ServerRecord& r);
    static std::string statusText(const ServerRecord& r);
    static std::string detailText(const ServerRecord& r);

private:
    std::vector<RecordPtr> servers_;
};

}  // namespace vexor::app
