/*
 * The constructor copies the operations and the record's addresses, then adds the ARP entry before
 * the host route; the destructor deletes the routes first and the ARP entry last, using those same
 * copies.
 */
#include "configurator/protocol/host_entries.h"

namespace vexor {

TemporaryHostEntries::TemporaryHostEntries(const HostTableOps& ops, const ServerRecord& record)
    : ops_(ops),
      active_((record.flags & kFlagFixed) == 0),
      server_(record.replyAddress),
      local_(record.localAddress),
      mac_(record.mac) {
    // A Fixed record sets active_ false, so neither constructor nor destructor touches the tables.
    if (!active_) return;
    ops_.addArpEntry(server_, mac_, local_);
    ops_.addHostRoute(server_, 0xFFFFFFFFu, local_, local_);
}

TemporaryHostEntries::~TemporaryHostEntries() {
    if (!active_) return;
    ops_.deleteRoutes(server_);
    ops_.deleteArpEntry(server_, local_, mac_);
}

}  // namespace vexor
