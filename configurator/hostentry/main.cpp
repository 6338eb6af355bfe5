// vexor-hostentry: the only program that carries cap_net_admin. It makes or removes one temporary
// neighbour entry or /32 host route for the configurator, under the same rules as the in-process
// helpers, and removes only entries that carry its mark.
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "configurator/hosttables/host_entry_access.h"
#include "configurator/hosttables/host_entry_change.h"

namespace {

using vexor::HostEntryOp;
using vexor::HostEntryStatus;

constexpr const char* kUsage =
    "Usage: vexor-hostentry add-neigh|del-neigh ADDRESS MAC IFNAME\n"
    "   or: vexor-hostentry add-route|del-route ADDRESS IFNAME\n"
    "   or: vexor-hostentry --check | --help\n"
    "\n"
    "Adds or removes one temporary entry in this computer's tables, so that the Vexor\n"
    "configurator can reach a device server outside the local subnets.\n"
    "\n"
    "  add-neigh ADDRESS MAC IFNAME  add a permanent neighbour (ARP) entry on IFNAME\n"
    "  del-neigh ADDRESS MAC IFNAME  remove such an entry that vexor-hostentry added\n"
    "  add-route ADDRESS IFNAME      add a /32 link-scope route to ADDRESS on IFNAME\n"
    "  del-route ADDRESS IFNAME      remove such a route that vexor-hostentry added\n"
    "  --check                       exit 0 when this program may change the tables\n"
    "  --help                        show this text\n"
    "\n"
    "ADDRESS is a unicast IPv4 address (a.b.c.d, or a.b.c.d/32 for a route) outside every\n"
    "local subnet, and neither this computer's own, a gateway, a broadcast, multicast,\n"
    "loopback nor zero address. MAC is six hex pairs joined by colons, not zero, broadcast\n"
    "or multicast. IFNAME is an existing interface. An entry that exists is never replaced.\n"
    "\n"
    "Exit status: 0 done, 2 usage, 3 bad address, 4 bad MAC, 5 no such interface,\n"
    "6 address or MAC refused, 7 entry exists, 8 no such entry, 9 entry not made by\n"
    "vexor-hostentry, 10 the kernel refused the change, 11 not permitted.\n";

int fail(HostEntryStatus status, const std::string& subject, const char* text) {
    std::fprintf(stderr, "vexor-hostentry: %s%s%s\n", subject.c_str(), subject.empty() ? "" : ": ",
                 text);
    return static_cast<int>(status);
}

int usage(const char* text) {
    return fail(HostEntryStatus::Usage, {}, text);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing from the caller's environment reaches the netlink library.
    clearenv();
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--check")
        return vexor::holdsNetAdmin() ? 0 : static_cast<int>(HostEntryStatus::NotPermitted);
    if (argc < 2) return usage("no command (see --help)");

    const std::string_view command = argv[1];
    HostEntryOp op;
    if (command == "add-neigh")
        op = HostEntryOp::AddNeighbour;
    else if (command == "del-neigh")
        op = HostEntryOp::DeleteNeighbour;
    else if (command == "add-route")
        op = HostEntryOp::AddRoute;
    else if (command == "del-route")
        op = HostEntryOp::DeleteRoute;
    else
        return usage("unknown command (see --help)");
    const bool neighbour = op == HostEntryOp::AddNeighbour || op == HostEntryOp::DeleteNeighbour;
    if (argc != (neighbour ? 5 : 4))
        return usage(neighbour ? "expects ADDRESS MAC IFNAME" : "expects ADDRESS IFNAME");

    std::string_view addressText = argv[2];
    if (!neighbour && addressText.find('/') != std::string_view::npos) {
        const std::string_view prefix = addressText.substr(addressText.find('/') + 1);
        addressText = addressText.substr(0, addressText.find('/'));
        const bool number = !prefix.empty() && prefix.size() <= 2 &&
                            prefix.find_first_not_of("0123456789") == std::string_view::npos;
        if (!number) return fail(HostEntryStatus::BadAddress, argv[2], "not an IPv4 address");
        if (prefix != "32" && vexor::parseIpv4(addressText))
            return fail(HostEntryStatus::Refused, argv[2],
                        vexor::refusalText(vexor::HostEntryRefusal::WiderThanHost));
    }
    const auto address = vexor::parseIpv4(addressText);
    if (!address) return fail(HostEntryStatus::BadAddress, argv[2], "not an IPv4 address");
    vexor::MacAddress mac{};
    if (neighbour) {
        const auto parsed = vexor::parseMac(argv[3]);
        if (!parsed) return fail(HostEntryStatus::BadMac, argv[3], "not a MAC address");
        mac = *parsed;
    }
    const char* ifname = argv[neighbour ? 4 : 3];
    const unsigned ifindex = vexor::validInterfaceName(ifname) ? if_nametoindex(ifname) : 0;
    if (ifindex == 0) return fail(HostEntryStatus::NoInterface, ifname, "no such interface");

    const vexor::HostEntryOutcome outcome =
        vexor::changeHostEntry({op, *address, static_cast<int>(ifindex), mac});
    if (outcome.status == HostEntryStatus::Done) return 0;
    return fail(outcome.status, argv[2], vexor::outcomeText(outcome));
}
