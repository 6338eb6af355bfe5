/*
 * Reads the host's IPv4 addresses, links, routes, neighbours, policy rules and live socket peers
 * into a HostTablesView, and makes or removes one marked neighbour entry or host route checked
 * against that view. changeHostEntry opens one NETLINK_ROUTE socket and fills the view with
 * readAll. For an add it first clears the caller's stale entries, then checks the request with
 * checkHostEntry, then writes; for a delete it first proves ownership from the view. Addresses and
 * routes come through libnl caches, while neighbours, rules and links are dumped raw through dump
 * with one callback per message, and sockets go over a separate sock_diag socket. Kernel errors
 * become a HostEntryStatus through statusOfError.
 */
#include "configurator/hosttables/host_entry_change.h"

#include <linux/fib_rules.h>
#include <linux/inet_diag.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <netlink/addr.h>
#include <netlink/attr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <unistd.h>

namespace vexor {
namespace {

// The metric that the host route carries.
constexpr std::uint32_t kRoutePriority = 20;

// Deleters for libnl objects, so every early return below releases what was allocated.
struct SockDeleter {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheDeleter {
    void operator()(nl_cache* c) const { nl_cache_free(c); }
};
struct AddrDeleter {
    void operator()(nl_addr* a) const { nl_addr_put(a); }
};
struct RouteDeleter {
    void operator()(rtnl_route* r) const { rtnl_route_put(r); }
};
struct CbDeleter {
    void operator()(nl_cb* c) const { nl_cb_put(c); }
};
struct MsgDeleter {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
};
using Sock = std::unique_ptr<nl_sock, SockDeleter>;
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;
using Addr = std::unique_ptr<nl_addr, AddrDeleter>;
using Route = std::unique_ptr<rtnl_route, RouteDeleter>;
using Callbacks = std::unique_ptr<nl_cb, CbDeleter>;
using Msg = std::unique_ptr<nl_msg, MsgDeleter>;

// Null when allocation or connect fails; readAll treats a null socket as unreadable tables.
Sock openSocket(int protocol = NETLINK_ROUTE) {
    Sock sk(nl_socket_alloc());
    if (sk && nl_connect(sk.get(), protocol) < 0) sk.reset();
    return sk;
}

// One dump request whose answers go to `parse` one message at a time.
template <typename Header>
bool dump(nl_sock* sk, int type, const Header& request, int (*parse)(nl_msg*, void*),
          HostTablesView& tables) {
    // nl_send_simple takes a non-const buffer, hence the cast; the request header only sets the
    // family.
    if (nl_send_simple(sk, type, NLM_F_DUMP, const_cast<Header*>(&request), sizeof request) < 0)
        return false;
    Callbacks cb(nl_cb_alloc(NL_CB_DEFAULT));
    if (!cb) return false;
    // Each valid message of the dump goes to parse with the view as argument; returning NL_OK
    // keeps the dump going.
    nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, parse, &tables);
    return nl_recvmsgs(sk, cb.get()) >= 0;
}

// Null or non-4-byte addresses give 0; the bytes are copied as they are, so the value stays in
// network byte order.
std::uint32_t ipv4Of(nl_addr* a) {
    std::uint32_t v = 0;
    if (a && nl_addr_get_len(a) == sizeof v) std::memcpy(&v, nl_addr_get_binary_addr(a), sizeof v);
    return v;
}

// Only AF_INET addresses are kept; a missing broadcast address is stored as 0.
bool readAddresses(nl_sock* sk, HostTablesView& tables) {
    nl_cache* raw = nullptr;
    if (rtnl_addr_alloc_cache(sk, &raw) < 0) return false;
    Cache cache(raw);
    for (nl_object* o = nl_cache_get_first(raw); o; o = nl_cache_get_next(o)) {
        auto* a = reinterpret_cast<rtnl_addr*>(o);
        if (rtnl_addr_get_family(a) != AF_INET) continue;
        tables.addresses.push_back({ipv4Of(rtnl_addr_get_local(a)), rtnl_addr_get_prefixlen(a),
                                    rtnl_addr_get_ifindex(a), ipv4Of(rtnl_addr_get_broadcast(a))});
    }
    return true;
}

bool readRoutes(nl_sock* sk, HostTablesView& tables) {
    nl_cache* raw = nullptr;
    if (rtnl_route_alloc_cache(sk, AF_INET, 0, &raw) < 0) return false;
    Cache cache(raw);
    for (nl_object* o = nl_cache_get_first(raw); o; o = nl_cache_get_next(o)) {
        auto* r = reinterpret_cast<rtnl_route*>(o);
        int ifindex = 0;
        // Gateways of every route in every table go into nextHops, but the route's interface is
        // taken from its first next hop only.
        for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i) {
            rtnl_nexthop* nh = rtnl_route_nexthop_n(r, i);
            if (i == 0) ifindex = rtnl_route_nh_get_ifindex(nh);
            if (nl_addr* gw = rtnl_route_nh_get_gateway(nh);
                gw && nl_addr_get_family(gw) == AF_INET)
                tables.nextHops.push_back(ipv4Of(gw));
        }
        nl_addr* dst = rtnl_route_get_dst(r);
        const std::uint32_t table = rtnl_route_get_table(r);
        // Only /32 routes in our own table count as host routes; routes with no destination are
        // skipped.
        if (table == kHostEntryTable && dst && nl_addr_get_prefixlen(dst) == 32)
            tables.hostRoutes.push_back({ipv4Of(dst), ifindex, rtnl_route_get_protocol(r), table});
    }
    return true;
}

// libnl's neighbour objects do not carry NDA_PROTOCOL, so the neighbour table is read raw.
int onNeighbour(nl_msg* msg, void* arg) {
    // Messages that are not RTM_NEWNEIGH or are too short for an ndmsg are passed over, and so are
    // non-IPv4 entries and those without a 4-byte destination.
    auto& tables = *static_cast<HostTablesView*>(arg);
    nlmsghdr* h = nlmsg_hdr(msg);
    if (h->nlmsg_type != RTM_NEWNEIGH || !nlmsg_valid_hdr(h, sizeof(ndmsg))) return NL_OK;
    const auto* nd = static_cast<const ndmsg*>(nlmsg_data(h));
    nlattr* tb[NDA_MAX + 1] = {};
    if (nd->ndm_family != AF_INET || nlmsg_parse(h, sizeof(ndmsg), tb, NDA_MAX, nullptr) < 0 ||
        !tb[NDA_DST] || nla_len(tb[NDA_DST]) != 4)
        return NL_OK;
    HostTablesView::Neighbour n{};
    std::memcpy(&n.address, nla_data(tb[NDA_DST]), 4);
    n.ifindex = nd->ndm_ifindex;
    // A link-layer address of any length other than 6 leaves mac at its default value.
    if (tb[NDA_LLADDR] && nla_len(tb[NDA_LLADDR]) == 6) {
        MacAddress mac{};
        std::memcpy(mac.data(), nla_data(tb[NDA_LLADDR]), mac.size());
        n.mac = mac;
    }
    // Entries with no protocol attribute get 0, which never equals our marker.
    n.protocol = tb[NDA_PROTOCOL] ? nla_get_u8(tb[NDA_PROTOCOL]) : 0;
    n.state = nd->ndm_state;
    // The kernel gives the time since the last change in USER_HZ ticks.
    if (tb[NDA_CACHEINFO] && nla_len(tb[NDA_CACHEINFO]) >= static_cast<int>(sizeof(nda_cacheinfo))) {
        nda_cacheinfo info{};
        std::memcpy(&info, nla_data(tb[NDA_CACHEINFO]), sizeof info);
        // For example, ndm_updated of 500 with 100 ticks per second gives 5 seconds; without cache
        // info the age stays 0.
        n.ageSeconds = static_cast<int>(info.ndm_updated / sysconf(_SC_CLK_TCK));
    }
    tables.neighbours.push_back(n);
    return NL_OK;
}

bool readNeighbours(nl_sock* sk, HostTablesView& tables) {
    ndmsg request{};
    request.ndm_family = AF_INET;
    return dump(sk, RTM_GETNEIGH, request, onNeighbour, tables);
}

// libnl's rule objects know neither uid ranges nor ports: rules are read raw too.
int onRule(nl_msg* msg, void* arg) {
    // Only IPv4 rules on a single /32 destination with a 4-byte FRA_DST are recorded.
    auto& tables = *static_cast<HostTablesView*>(arg);
    nlmsghdr* h = nlmsg_hdr(msg);
    if (h->nlmsg_type != RTM_NEWRULE || !nlmsg_valid_hdr(h, sizeof(fib_rule_hdr))) return NL_OK;
    const auto* hdr = static_cast<const fib_rule_hdr*>(nlmsg_data(h));
    nlattr* tb[FRA_MAX + 1] = {};
    if (hdr->family != AF_INET || hdr->dst_len != 32 ||
        nlmsg_parse(h, sizeof(fib_rule_hdr), tb, FRA_MAX, nullptr) < 0 || !tb[FRA_DST] ||
        nla_len(tb[FRA_DST]) != 4)
        return NL_OK;
    HostTablesView::Rule r{};
    std::memcpy(&r.address, nla_data(tb[FRA_DST]), 4);
    // The header's table field is only 8 bits wide, so FRA_TABLE wins when present.
    r.table = tb[FRA_TABLE] ? nla_get_u32(tb[FRA_TABLE]) : hdr->table;
    r.protocol = tb[FRA_PROTOCOL] ? nla_get_u8(tb[FRA_PROTOCOL]) : 0;
    r.priority = tb[FRA_PRIORITY] ? nla_get_u32(tb[FRA_PRIORITY]) : 0;
    r.ipProtocol = tb[FRA_IP_PROTO] ? nla_get_u8(tb[FRA_IP_PROTO]) : 0;
    if (tb[FRA_UID_RANGE] && nla_len(tb[FRA_UID_RANGE]) == sizeof(fib_rule_uid_range)) {
        fib_rule_uid_range range{};
        std::memcpy(&range, nla_data(tb[FRA_UID_RANGE]), sizeof range);
        // A uid or port is recorded only when the range holds one value; a wider range leaves the
        // field at its default, and hasRule then cannot match it.
        if (range.start == range.end) r.uid = range.start;
    }
    if (tb[FRA_DPORT_RANGE] && nla_len(tb[FRA_DPORT_RANGE]) == sizeof(fib_rule_port_range)) {
        fib_rule_port_range range{};
        std::memcpy(&range, nla_data(tb[FRA_DPORT_RANGE]), sizeof range);
        if (range.start == range.end) r.port = range.start;
    }
    tables.rules.push_back(r);
    return NL_OK;
}

bool readRules(nl_sock* sk, HostTablesView& tables) {
    fib_rule_hdr request{};
    request.family = AF_INET;
    return dump(sk, RTM_GETRULE, request, onRule, tables);
}

// Every link is recorded with its index, type and flags; the AF_UNSPEC request asks for all of
// them.
int onLink(nl_msg* msg, void* arg) {
    auto& tables = *static_cast<HostTablesView*>(arg);
    nlmsghdr* h = nlmsg_hdr(msg);
    if (h->nlmsg_type != RTM_NEWLINK || !nlmsg_valid_hdr(h, sizeof(ifinfomsg))) return NL_OK;
    const auto* info = static_cast<const ifinfomsg*>(nlmsg_data(h));
    tables.links.push_back({info->ifi_index, info->ifi_type, info->ifi_flags});
    return NL_OK;
}

bool readLinks(nl_sock* sk, HostTablesView& tables) {
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    return dump(sk, RTM_GETLINK, request, onLink, tables);
}

// The far ends of this host's TCP connections and connected UDP sockets (IPv4, and IPv4-mapped
// IPv6), except our own device traffic: a console session that just ended lingers in TIME_WAIT.
struct SocketQuery {
    // The view that peers are appended to.
    HostTablesView* tables;
    // Remote port whose sockets are left out of connectedPeers.
    std::uint16_t devicePort;
};

int onSocket(nl_msg* msg, void* arg) {
    const auto& query = *static_cast<SocketQuery*>(arg);
    nlmsghdr* h = nlmsg_hdr(msg);
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || !nlmsg_valid_hdr(h, sizeof(inet_diag_msg)))
        return NL_OK;
    const auto* d = static_cast<const inet_diag_msg*>(nlmsg_data(h));
    std::uint32_t peer = 0;
    if (d->idiag_family == AF_INET) {
        peer = d->id.idiag_dst[0];
    } else if (d->idiag_family == AF_INET6 && d->id.idiag_dst[0] == 0 &&
               d->id.idiag_dst[1] == 0 && d->id.idiag_dst[2] == htonl(0xFFFF)) {
        peer = d->id.idiag_dst[3];
    }
    if (peer != 0 && ntohs(d->id.idiag_dport) != query.devicePort)
        query.tables->connectedPeers.push_back(peer);
    return NL_OK;
}

bool readSockets(HostTablesView& tables) {
    Sock sk = openSocket(NETLINK_SOCK_DIAG);
    if (!sk) return false;
    // Every TCP state except LISTEN and CLOSE; for UDP, only sockets in the ESTABLISHED state,
    // which is how connected UDP sockets report.
    constexpr unsigned kAllButListening = ~((1u << TCP_LISTEN) | (1u << TCP_CLOSE));
    constexpr unsigned kConnectedUdp = 1u << TCP_ESTABLISHED;
    // Four dumps in sequence on one socket: each family for TCP, excluding the console port, and
    // for UDP, excluding the datagram port. Any failing send or receive fails the whole read.
    for (int family : {AF_INET, AF_INET6}) {
        for (const auto& [protocol, states, port] :
             {std::tuple{IPPROTO_TCP, kAllButListening, kConsolePort},
              std::tuple{IPPROTO_UDP, kConnectedUdp, kDatagramPort}}) {
            inet_diag_req_v2 request{};
            request.sdiag_family = static_cast<std::uint8_t>(family);
            request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
            request.idiag_states = states;
            if (nl_send_simple(sk.get(), SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &request,
                               sizeof request) < 0)
                return false;
            Callbacks cb(nl_cb_alloc(NL_CB_DEFAULT));
            if (!cb) return false;
            // The query holds this round's port, so each dump gets its own callback set.
            SocketQuery query{&tables, port};
            nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, onSocket, &query);
            if (nl_recvmsgs(sk.get(), cb.get()) < 0) return false;
        }
    }
    return true;
}

// Non-negative results are success; libnl errors arrive negated. Any code not listed here maps to
// TablesFailed.
HostEntryStatus statusOfError(int nlError) {
    if (nlError >= 0) return HostEntryStatus::Done;
    switch (-nlError) {
        case NLE_EXIST:
            return HostEntryStatus::Exists;
        case NLE_OBJ_NOTFOUND:
            return HostEntryStatus::Missing;
        case NLE_PERM:
        case NLE_NOACCESS:
            return HostEntryStatus::NotPermitted;
        default:
            return HostEntryStatus::TablesFailed;
    }
}

// An add carries state PERMANENT, the MAC and our protocol marker. A delete carries only the
// family, the interface and the destination.
int sendNeighbour(nl_sock* sk, int type, int flags, const HostEntryChange& change) {
    Msg msg(nlmsg_alloc_simple(type, flags));
    if (!msg) return -NLE_NOMEM;
    ndmsg nd{};
    nd.ndm_family = AF_INET;
    nd.ndm_ifindex = change.ifindex;
    nd.ndm_state = type == RTM_NEWNEIGH ? NUD_PERMANENT : 0;
    if (nlmsg_append(msg.get(), &nd, sizeof nd, NLMSG_ALIGNTO) < 0 ||
        nla_put(msg.get(), NDA_DST, sizeof change.address, &change.address) < 0)
        return -NLE_NOMEM;
    if (type == RTM_NEWNEIGH && (nla_put(msg.get(), NDA_LLADDR, static_cast<int>(change.mac.size()),
                                         change.mac.data()) < 0 ||
                                 nla_put_u8(msg.get(), NDA_PROTOCOL, kHostEntryProtocol) < 0))
        return -NLE_NOMEM;
    // nl_send_sync waits for the kernel's acknowledgement and returns its error, negated.
    return nl_send_sync(sk, msg.release());  // frees the message
}

// One of the caller's two rules for the address: its device traffic of one protocol and port
// looks up our table.
int sendRule(nl_sock* sk, int type, int flags, std::uint32_t address, std::uint32_t uid,
             int ipProtocol, std::uint16_t port) {
    // Builds a /32 rule that sends matching traffic to our table at kHostEntryRulePriority, with
    // our marker, and one IP protocol, destination port and uid, each as a single-value range. A
    // delete sends the same attributes, so it names only this rule.
    Msg msg(nlmsg_alloc_simple(type, flags));
    if (!msg) return -NLE_NOMEM;
    fib_rule_hdr hdr{};
    hdr.family = AF_INET;
    hdr.dst_len = 32;
    hdr.action = FR_ACT_TO_TBL;
    const fib_rule_uid_range uids{uid, uid};
    const fib_rule_port_range ports{port, port};
    if (nlmsg_append(msg.get(), &hdr, sizeof hdr, NLMSG_ALIGNTO) < 0 ||
        nla_put(msg.get(), FRA_DST, sizeof address, &address) < 0 ||
        nla_put_u32(msg.get(), FRA_TABLE, kHostEntryTable) < 0 ||
        nla_put_u32(msg.get(), FRA_PRIORITY, kHostEntryRulePriority) < 0 ||
        nla_put_u8(msg.get(), FRA_PROTOCOL, kHostEntryProtocol) < 0 ||
        nla_put_u8(msg.get(), FRA_IP_PROTO, static_cast<std::uint8_t>(ipProtocol)) < 0 ||
        nla_put(msg.get(), FRA_DPORT_RANGE, sizeof ports, &ports) < 0 ||
        nla_put(msg.get(), FRA_UID_RANGE, sizeof uids, &uids) < 0)
        return -NLE_NOMEM;
    return nl_send_sync(sk, msg.release());
}

// The two kinds of device traffic that each address gets a rule for; the index into this array is
// also the index of made[] in addNeighbour.
constexpr std::tuple<int, std::uint16_t> kDeviceTraffic[] = {{IPPROTO_UDP, kDatagramPort},
                                                             {IPPROTO_TCP, kConsolePort}};

// A rule matches only when address, marker, table, uid, IP protocol and port are all equal.
bool hasRule(const HostTablesView& tables, std::uint32_t address, std::uint32_t uid,
             int ipProtocol, std::uint16_t port) {
    return std::any_of(tables.rules.begin(), tables.rules.end(), [&](const auto& r) {
        return r.address == address && r.protocol == kHostEntryProtocol &&
               r.table == kHostEntryTable && r.uid == uid && r.ipProtocol == ipProtocol &&
               r.port == port;
    });
}

// Removes the caller's rules for the address (those that exist).
void removeRules(nl_sock* sk, const HostTablesView& tables, std::uint32_t address,
                 std::uint32_t uid) {
    // Goes by the given view, so only rules it shows are deleted, and the results of the deletes
    // are ignored.
    for (const auto& [protocol, port] : kDeviceTraffic)
        if (hasRule(tables, address, uid, protocol, port))
            sendRule(sk, RTM_DELRULE, 0, address, uid, protocol, port);
}

// Builds a link-scope unicast /32 route in our table, with our marker and metric and one next hop
// on ifindex. Returns null when any allocation or setter fails. The same object serves both for
// adding and for deleting.
Route buildRoute(std::uint32_t destination, int ifindex) {
    Route r(rtnl_route_alloc());
    Addr dst(nl_addr_build(AF_INET, &destination, sizeof destination));
    if (!r || !dst) return nullptr;
    nl_addr_set_prefixlen(dst.get(), 32);
    rtnl_route_set_family(r.get(), AF_INET);
    rtnl_route_set_table(r.get(), kHostEntryTable);
    rtnl_route_set_type(r.get(), RTN_UNICAST);
    rtnl_route_set_scope(r.get(), RT_SCOPE_LINK);
    rtnl_route_set_protocol(r.get(), kHostEntryProtocol);
    rtnl_route_set_priority(r.get(), kRoutePriority);
    if (rtnl_route_set_dst(r.get(), dst.get()) < 0) return nullptr;
    rtnl_nexthop* nh = rtnl_route_nh_alloc();
    if (!nh) return nullptr;
    rtnl_route_nh_set_ifindex(nh, ifindex);
    rtnl_route_add_nexthop(r.get(), nh);  // the route owns it from here
    return r;
}

// None becomes Done, which lets the caller go on. Exists and StaticEntry map to Exists,
// NoInterface keeps its own status, and every other refusal becomes Refused with the reason kept
// for refusalText.
HostEntryOutcome refused(HostEntryRefusal why) {
    switch (why) {
        case HostEntryRefusal::None:
            return {HostEntryStatus::Done};
        case HostEntryRefusal::Exists:
        case HostEntryRefusal::StaticEntry:
            return {HostEntryStatus::Exists, why};
        case HostEntryRefusal::NoInterface:
            return {HostEntryStatus::NoInterface, why};
        default:
            return {HostEntryStatus::Refused, why};
    }
}

// Only the first entry that matches the address (and the interface, for neighbours) is judged. A
// neighbour is ours only with our marker and the same MAC; a route only with our marker and the
// same interface. DeleteRoute takes the route branch. When nothing matches the result is Missing.
// When an entry is ours, ownedOnlyBy must also confirm the address belongs to this uid alone.
HostEntryStatus ownership(const HostEntryChange& change, std::uint32_t uid,
                          const HostTablesView& tables) {
    bool found = false;
    if (change.op == HostEntryOp::DeleteNeighbour) {
        for (const auto& n : tables.neighbours) {
            if (n.address != change.address || n.ifindex != change.ifindex) continue;
            found = true;
            if (n.protocol == kHostEntryProtocol && n.mac == change.mac) break;
            return HostEntryStatus::NotOurs;
        }
    } else {
        for (const auto& r : tables.hostRoutes) {
            if (r.address != change.address || r.table != kHostEntryTable) continue;
            found = true;
            if (r.protocol == kHostEntryProtocol && r.ifindex == change.ifindex) break;
            return HostEntryStatus::NotOurs;
        }
    }
    if (!found) return HostEntryStatus::Missing;
    return ownedOnlyBy(change.address, uid, tables) ? HostEntryStatus::Done
                                                    : HostEntryStatus::NotOurs;
}

// Clears the view first, so a second read replaces the data rather than adding to it. Stops at the
// first reader that fails; sockets are read over their own socket.
bool readAll(nl_sock* sk, HostTablesView& tables) {
    tables = {};
    return sk && readAddresses(sk, tables) && readLinks(sk, tables) && readRoutes(sk, tables) &&
           readNeighbours(sk, tables) && readRules(sk, tables) && readSockets(tables);
}

HostEntryStatus deleteRoute(nl_sock* sk, std::uint32_t address, int ifindex) {
    // The table, protocol, metric and interface in the request make the kernel delete only ours.
    Route r = buildRoute(address, ifindex);
    if (!r) return HostEntryStatus::TablesFailed;
    return statusOfError(rtnl_route_delete(sk, r.get(), 0));
}

// The rules are removed even when the neighbour delete fails, and only the neighbour's status is
// returned.
HostEntryStatus deleteNeighbourAndRules(nl_sock* sk, const HostTablesView& tables,
                                        const HostEntryChange& change, std::uint32_t uid) {
    const HostEntryStatus s = statusOfError(sendNeighbour(sk, RTM_DELNEIGH, 0, change));
    removeRules(sk, tables, change.address, uid);
    return s;
}

// Entries of the caller's (or of nobody's any more) that no running operation can still use.
bool removeStaleEntries(nl_sock* sk, HostTablesView& tables, std::uint32_t uid) {
    // Each stale entry loses its route, then its neighbour entry and rules, with errors ignored.
    // The tables are read again only if something was removed, so the check that follows sees
    // current state; false only when that reread fails.
    const auto stale = staleEntries(uid, tables);
    for (const StaleEntry& e : stale) {
        deleteRoute(sk, e.address, e.ifindex);
        deleteNeighbourAndRules(sk, tables, {HostEntryOp::DeleteNeighbour, e.address, e.ifindex,
                                             e.mac},
                                uid);
    }
    return stale.empty() || readAll(sk, tables);
}

// A kernel-learned entry: same address and interface, not ours, and neither PERMANENT nor NOARP.
// Only such an entry is deleted to make room.
bool learnedEntry(const HostTablesView& tables, const HostEntryChange& change) {
    return std::any_of(tables.neighbours.begin(), tables.neighbours.end(), [&](const auto& n) {
        return n.address == change.address && n.ifindex == change.ifindex &&
               n.protocol != kHostEntryProtocol && !(n.state & (NUD_PERMANENT | NUD_NOARP));
    });
}

HostEntryOutcome addNeighbour(nl_sock* sk, HostTablesView& tables, const HostEntryChange& change,
                              std::uint32_t uid) {
    // Marks the rules this call created, so a failed add removes those and leaves rules that were
    // already there.
    bool made[std::size(kDeviceTraffic)] = {};
    for (std::size_t i = 0; i < std::size(kDeviceTraffic); ++i) {
        const auto& [protocol, port] = kDeviceTraffic[i];
        if (hasRule(tables, change.address, uid, protocol, port)) continue;
        const int err = sendRule(sk, RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, change.address, uid,
                                 protocol, port);
        // EXIST means the rule appeared meanwhile; it counts as present but not as made here.
        if (err < 0 && err != -NLE_EXIST) {
            removeRules(sk, tables, change.address, uid);
            return {statusOfError(err)};
        }
        made[i] = err >= 0;
    }
    // A learned entry is taken away and ours made with EXCL: the kernel may learn the address
    // again in between (then once more), and of two callers racing only one gets in.
    int err = -NLE_EXIST;
    for (int attempt = 0; attempt < 3 && err == -NLE_EXIST; ++attempt) {
        if (attempt > 0 && (!readAll(sk, tables) ||
                            checkHostEntry({HostEntryKind::Neighbour, change.address,
                                            change.ifindex, change.mac, 32, uid},
                                           tables) != HostEntryRefusal::None))
            break;
        if (learnedEntry(tables, change)) sendNeighbour(sk, RTM_DELNEIGH, 0, change);
        err = sendNeighbour(sk, RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, change);
    }
    if (err >= 0) return {HostEntryStatus::Done};
    // Failure: only the rules made in this call are deleted again.
    for (std::size_t i = 0; i < std::size(kDeviceTraffic); ++i) {
        const auto& [protocol, port] = kDeviceTraffic[i];
        if (made[i]) sendRule(sk, RTM_DELRULE, 0, change.address, uid, protocol, port);
    }
    return {err == -NLE_EXIST ? HostEntryStatus::Exists : statusOfError(err)};
}

}  // namespace

// A null socket makes readAll return false.
bool readHostTables(HostTablesView& tables) {
    Sock sk = openSocket();
    return readAll(sk.get(), tables);
}

HostEntryOutcome changeHostEntry(const HostEntryChange& change, std::uint32_t uid) {
    Sock sk = openSocket();
    HostTablesView tables;
    // Every path starts from one fresh read of all tables.
    if (!readAll(sk.get(), tables)) return {HostEntryStatus::TablesFailed};
    const bool neighbour =
        change.op == HostEntryOp::AddNeighbour || change.op == HostEntryOp::DeleteNeighbour;
    if (change.op == HostEntryOp::AddNeighbour || change.op == HostEntryOp::AddRoute) {
        // The caller's own stale entries go first, so they cannot make the check refuse the add.
        if (!removeStaleEntries(sk.get(), tables, uid)) return {HostEntryStatus::TablesFailed};
        HostEntryRequest request{neighbour ? HostEntryKind::Neighbour : HostEntryKind::Route,
                                 change.address, change.ifindex, change.mac, 32, uid};
        if (HostEntryOutcome o = refused(checkHostEntry(request, tables));
            o.status != HostEntryStatus::Done)
            return o;
        if (neighbour) return addNeighbour(sk.get(), tables, change, uid);
        Route r = buildRoute(change.address, change.ifindex);
        if (!r) return {HostEntryStatus::TablesFailed};
        // EXCL makes an existing identical route come back as Exists instead of being replaced.
        return {statusOfError(rtnl_route_add(sk.get(), r.get(), NLM_F_CREATE | NLM_F_EXCL))};
    }
    const HostEntryStatus s = ownership(change, uid, tables);
    // The neighbour entry is gone, but its rules are removed only when ownedOnlyBy ties the
    // address to this caller alone; Missing is returned either way.
    if (neighbour && s == HostEntryStatus::Missing) {
        // The entry went some other way (the interface went away): the rules need not stay.
        if (ownedOnlyBy(change.address, uid, tables)) removeRules(sk.get(), tables, change.address, uid);
        return {s};
    }
    // Deletes go ahead only when ownership returned Done.
    if (s != HostEntryStatus::Done) return {s};
    if (neighbour) return {deleteNeighbourAndRules(sk.get(), tables, change, uid)};
    return {deleteRoute(sk.get(), change.address, change.ifindex)};
}

const char* outcomeText(const HostEntryOutcome& outcome) {
    switch (outcome.status) {
        case HostEntryStatus::Done:
            return "done";
        case HostEntryStatus::Usage:
            return "wrong command or arguments (see --help)";
        case HostEntryStatus::BadAddress:
            return "not an IPv4 address";
        case HostEntryStatus::BadMac:
            return "not a MAC address";
        case HostEntryStatus::NoInterface:
            return "no such interface";
        case HostEntryStatus::Refused:
            return refusalText(outcome.refusal);
        case HostEntryStatus::Exists:
            return "an entry for the address exists already";
        case HostEntryStatus::Missing:
            return "there is no such entry";
        case HostEntryStatus::NotOurs:
            return "the entry was not made by vexor-hostentry for this user";
        case HostEntryStatus::TablesFailed:
            return "the kernel refused the change";
        case HostEntryStatus::NotPermitted:
            return "not permitted (needs cap_net_admin)";
    }
    // Reached only for a status value outside the enumerators.
    return "failed";
}

}  // namespace vexor
