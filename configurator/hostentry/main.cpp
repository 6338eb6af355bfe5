// vexor-hostentry: the only program that carries cap_net_admin. It makes or removes one temporary
// neighbour entry or /32 host route for the configurator, under the same rules as the in-process
// helpers, for the calling user only: its rules name the caller's uid, and it never removes or
// replaces what another user made.
#include <net/if.h>
#include <unistd.h>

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
    "configurator's exchanges reach the device server with that MAC address.\n"
    "\n"
    "  add-neigh ADDRESS MAC IFNAME  add a permanent neighbour (ARP) entry on IFNAME, and the\n"
    "                                rules that send the caller's traffic to UDP port 1029\n"
    "                                and TCP port 4000 of ADDRESS to table 2110\n"
    "  del-neigh ADDRESS MAC IFNAME  remove such an entry and rules of the caller's\n"
    "  add-route ADDRESS IFNAME      add a /32 link route to ADDRESS on IFNAME in table 2110,\n"
    "                                for a caller who holds the neighbour entry\n"
    "  del-route ADDRESS IFNAME      remove such a route of the caller's\n"
    "  --check                       exit 0 when this program may change the tables\n"
    "  --help                        show this text\n"
    "\n"
    "ADDRESS is a unicast IPv4 address (a.b.c.d, or a.b.c.d/32 for a route), neither this\n"
    "computer's own, a gateway, a broadcast, multicast, loopback, 0/8 nor 240/4 address;\n"
    "a route is made only outside the local subnets, and inside them no neighbour entry is\n"
    "made for an address this computer has a connection to. MAC is six hex pairs joined by\n"
    "colons, not zero, broadcast or multicast. IFNAME is an Ethernet interface that is up.\n"
    "A learned neighbour entry is replaced; a permanent one that vexor-hostentry did not\n"
    "make, and anything another user made, is never replaced or removed. The caller's own\n"
    "entries that are older than ten minutes are removed first.\n"
    "\n"
    "Exit status: 0 done, 2 usage, 3 bad address, 4 bad MAC, 5 no such interface,\n"
    "6 address, MAC or interface refused, 7 entry exists, 8 no such entry, 9 entry not\n"
    "made by vexor-hostentry for this user, 10 the kernel refused the change, 11 not\n"
    "permitted.\n";

int fail(HostEntryStatus status, const std::string& subject, const char* text) {
    std::fprintf(stderr, "vexor-hostentry: %s%s%s\n", subject.c_str(), subject.empty() ? "" : ": ",
                 text);
    return static_cast<int>(status);
}

int usage(const char* text) {
    return fail(HostEntryStatus::Usage, {}, text);
}

// The netlink library reads NLSYSCONFDIR, NLDBG and NLCB in its constructors, before main: a
// caller could point it at a FIFO and hold this capable program. Functions in the executable's
// pre-init array run before any shared library's constructor, so the environment is gone first.
// The C library sets environ again from the start-up array when it initialises, so the array
// itself is ended at its first entry.
void dropEnvironment(int, char**, char** environment) {
    if (environment) environment[0] = nullptr;
    clearenv();
}
__attribute__((section(".preinit_array"), used)) void (*const kDropEnvironment)(int, char**,
                                                                                char**) =
    dropEnvironment;

}  // namespace

int main(int argc, char** argv) {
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
        vexor::changeHostEntry({op, *address, static_cast<int>(ifindex), mac}, getuid());
    if (outcome.status == HostEntryStatus::Done) return 0;
    return fail(outcome.status, argv[2], vexor::outcomeText(outcome));
}
