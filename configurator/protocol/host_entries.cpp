#include "configurator/protocol/host_entries.h"

#include <atomic>

namespace vexor {
namespace {

constexpr HostTableOps kRealOps{&addArpEntry, &deleteArpEntry, &addHostRoute, &deleteRoutes};
std::atomic<const HostTableOps*> g_ops{&kRealOps};

}  // namespace

void setHostTableOps(const HostTableOps* ops) {
    g_ops.store(ops ? ops : &kRealOps);
}
const HostTableOps& hostTableOps() {
    return *g_ops.load();
}

TemporaryHostEntries::TemporaryHostEntries(const ServerRecord& record)
    : active_((record.flags & kFlagFixed) == 0),
      server_(record.replyAddress),
      local_(record.localAddress),
      mac_(record.mac) {
    if (!active_) return;
    const HostTableOps& ops = hostTableOps();
    ops.addArpEntry(server_, mac_, local_);
    ops.addHostRoute(server_, 0xFFFFFFFFu, local_, local_);
}

TemporaryHostEntries::~TemporaryHostEntries() {
    if (!active_) return;
    const HostTableOps& ops = hostTableOps();
    ops.deleteRoutes(server_);
    ops.deleteArpEntry(server_, local_, mac_);
}

}  // namespace vexor
