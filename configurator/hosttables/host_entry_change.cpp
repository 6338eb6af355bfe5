#include "configurator/hosttables/host_entry_change.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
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

#include <cstring>
#include <memory>

namespace vexor {
namespace {

// The metric that the host route carries.
constexpr std::uint32_t kRoutePriority = 20;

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

Sock openSocket() {
    Sock sk(nl_socket_alloc());
    if (sk && nl_connect(sk.get(), NETLINK_ROUTE) < 0) sk.reset();
    return sk;
}

std::uint32_t ipv4Of(nl_addr* a) {
    std::uint32_t v = 0;
    if (a && nl_addr_get_len(a) == sizeof v) std::memcpy(&v, nl_addr_get_binary_addr(a), sizeof v);
    return v;
}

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
        for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i) {
            rtnl_nexthop* nh = rtnl_route_nexthop_n(r, i);
            if (i == 0) ifindex = rtnl_route_nh_get_ifindex(nh);
            if (nl_addr* gw = rtnl_route_nh_get_gateway(nh);
                gw && nl_addr_get_family(gw) == AF_INET)
                tables.nextHops.push_back(ipv4Of(gw));
        }
        nl_addr* dst = rtnl_route_get_dst(r);
        if (rtnl_route_get_table(r) == RT_TABLE_MAIN && dst && nl_addr_get_prefixlen(dst) == 32)
            tables.hostRoutes.push_back({ipv4Of(dst), ifindex, rtnl_route_get_protocol(r)});
    }
    return true;
}

// libnl's neighbour objects do not carry NDA_PROTOCOL, so the neighbour table is read raw.
int onNeighbour(nl_msg* msg, void* arg) {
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
    if (tb[NDA_LLADDR] && nla_len(tb[NDA_LLADDR]) == 6) {
        MacAddress mac{};
        std::memcpy(mac.data(), nla_data(tb[NDA_LLADDR]), mac.size());
        n.mac = mac;
    }
    n.protocol = tb[NDA_PROTOCOL] ? nla_get_u8(tb[NDA_PROTOCOL]) : 0;
    tables.neighbours.push_back(n);
    return NL_OK;
}

bool readNeighbours(nl_sock* sk, HostTablesView& tables) {
    ndmsg request{};
    request.ndm_family = AF_INET;
    if (nl_send_simple(sk, RTM_GETNEIGH, NLM_F_DUMP, &request, sizeof request) < 0) return false;
    Callbacks cb(nl_cb_alloc(NL_CB_DEFAULT));
    if (!cb) return false;
    nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, onNeighbour, &tables);
    return nl_recvmsgs(sk, cb.get()) >= 0;
}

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
    return nl_send_sync(sk, msg.release());  // frees the message
}

Route buildRoute(std::uint32_t destination, int ifindex) {
    Route r(rtnl_route_alloc());
    Addr dst(nl_addr_build(AF_INET, &destination, sizeof destination));
    if (!r || !dst) return nullptr;
    nl_addr_set_prefixlen(dst.get(), 32);
    rtnl_route_set_family(r.get(), AF_INET);
    rtnl_route_set_table(r.get(), RT_TABLE_MAIN);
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

HostEntryOutcome refused(HostEntryRefusal why) {
    switch (why) {
        case HostEntryRefusal::None:
            return {HostEntryStatus::Done};
        case HostEntryRefusal::Exists:
            return {HostEntryStatus::Exists, why};
        case HostEntryRefusal::NoInterface:
            return {HostEntryStatus::NoInterface, why};
        default:
            return {HostEntryStatus::Refused, why};
    }
}

HostEntryStatus ownership(const HostEntryChange& change, const HostTablesView& tables) {
    bool found = false;
    if (change.op == HostEntryOp::DeleteNeighbour) {
        for (const auto& n : tables.neighbours) {
            if (n.address != change.address || n.ifindex != change.ifindex) continue;
            found = true;
            if (n.protocol == kHostEntryProtocol && n.mac == change.mac)
                return HostEntryStatus::Done;
        }
    } else {
        for (const auto& r : tables.hostRoutes) {
            if (r.address != change.address) continue;
            found = true;
            if (r.protocol == kHostEntryProtocol && r.ifindex == change.ifindex)
                return HostEntryStatus::Done;
        }
    }
    return found ? HostEntryStatus::NotOurs : HostEntryStatus::Missing;
}

bool readAll(nl_sock* sk, HostTablesView& tables) {
    return sk && readAddresses(sk, tables) && readRoutes(sk, tables) && readNeighbours(sk, tables);
}

}  // namespace

bool readHostTables(HostTablesView& tables) {
    Sock sk = openSocket();
    return readAll(sk.get(), tables);
}

HostEntryOutcome changeHostEntry(const HostEntryChange& change) {
    Sock sk = openSocket();
    HostTablesView tables;
    if (!readAll(sk.get(), tables)) return {HostEntryStatus::TablesFailed};
    const bool neighbour =
        change.op == HostEntryOp::AddNeighbour || change.op == HostEntryOp::DeleteNeighbour;
    if (change.op == HostEntryOp::AddNeighbour || change.op == HostEntryOp::AddRoute) {
        HostEntryRequest request{neighbour ? HostEntryKind::Neighbour : HostEntryKind::Route,
                                 change.address, change.ifindex, change.mac};
        if (HostEntryOutcome o = refused(checkHostEntry(request, tables));
            o.status != HostEntryStatus::Done)
            return o;
        if (neighbour)
            return {statusOfError(
                sendNeighbour(sk.get(), RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, change))};
        Route r = buildRoute(change.address, change.ifindex);
        if (!r) return {HostEntryStatus::TablesFailed};
        return {statusOfError(rtnl_route_add(sk.get(), r.get(), NLM_F_CREATE | NLM_F_EXCL))};
    }
    if (HostEntryStatus s = ownership(change, tables); s != HostEntryStatus::Done) return {s};
    if (neighbour) return {statusOfError(sendNeighbour(sk.get(), RTM_DELNEIGH, 0, change))};
    // The protocol, metric and interface in the request make the kernel delete only our route.
    Route r = buildRoute(change.address, change.ifindex);
    if (!r) return {HostEntryStatus::TablesFailed};
    return {statusOfError(rtnl_route_delete(sk.get(), r.get(), 0))};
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
            return "the entry was not made by vexor-hostentry";
        case HostEntryStatus::TablesFailed:
            return "the kernel refused the change";
        case HostEntryStatus::NotPermitted:
            return "not permitted (needs cap_net_admin)";
    }
    return "failed";
}

}  // namespace vexor
