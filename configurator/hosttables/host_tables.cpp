#include "configurator/hosttables/host_tables.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace vexor {
namespace {

constexpr std::uint32_t kBroadcast = 0xFFFFFFFFu;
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
struct NeighDeleter {
    void operator()(rtnl_neigh* n) const { rtnl_neigh_put(n); }
};
struct RouteDeleter {
    void operator()(rtnl_route* r) const { rtnl_route_put(r); }
};
using Sock = std::unique_ptr<nl_sock, SockDeleter>;
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;
using Addr = std::unique_ptr<nl_addr, AddrDeleter>;
using Neigh = std::unique_ptr<rtnl_neigh, NeighDeleter>;
using Route = std::unique_ptr<rtnl_route, RouteDeleter>;

Sock openSocket() {
    Sock sk(nl_socket_alloc());
    if (sk && nl_connect(sk.get(), NETLINK_ROUTE) < 0) sk.reset();
    return sk;
}

// network-order address as stored in memory -> libnl address
Addr ipv4(std::uint32_t address, int prefix = 32) {
    Addr a(nl_addr_build(AF_INET, &address, sizeof address));
    if (a) nl_addr_set_prefixlen(a.get(), prefix);
    return a;
}

std::uint32_t ipv4Of(nl_addr* a) {
    std::uint32_t v = kBroadcast;
    if (a && nl_addr_get_len(a) == sizeof v) std::memcpy(&v, nl_addr_get_binary_addr(a), sizeof v);
    return v;
}

struct Interface {
    int index = 0;
    std::uint32_t netmask = 0;  // network order
};

// The row of the host's address table that holds `local`; index 0 when there is none.
Interface interfaceOf(nl_sock* sk, std::uint32_t local) {
    Interface found;
    nl_cache* raw = nullptr;
    if (local == kBroadcast || rtnl_addr_alloc_cache(sk, &raw) < 0) return found;
    Cache cache(raw);
    for (nl_object* o = nl_cache_get_first(raw); o; o = nl_cache_get_next(o)) {
        auto* a = reinterpret_cast<rtnl_addr*>(o);
        if (rtnl_addr_get_family(a) != AF_INET || ipv4Of(rtnl_addr_get_local(a)) != local) continue;
        found.index = rtnl_addr_get_ifindex(a);
        int prefix = rtnl_addr_get_prefixlen(a);
        std::uint32_t hostMask = prefix <= 0 ? 0 : prefix >= 32 ? ~0u : ~0u << (32 - prefix);
        found.netmask = htonl(hostMask);
        break;
    }
    return found;
}

// What this process added, so that only that is taken away again. The count covers overlapping
// operations on the same server: the entry stays until the last of them ends.
struct OwnedNeighbour {
    int ifindex;
    MacAddress mac;
    int users;
};
struct OwnedRoute {
    int ifindex;
    int prefix;
    int users;
};
std::map<std::pair<std::uint32_t, std::uint32_t>, OwnedNeighbour>& ownedNeighbours() {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, OwnedNeighbour> owned;
    return owned;
}
std::map<std::uint32_t, OwnedRoute>& ownedRoutes() {
    static std::map<std::uint32_t, OwnedRoute> owned;
    return owned;
}

Neigh buildNeighbour(int ifindex, std::uint32_t server, const MacAddress* mac) {
    Neigh n(rtnl_neigh_alloc());
    Addr dst = ipv4(server);
    if (!n || !dst) return nullptr;
    rtnl_neigh_set_family(n.get(), AF_INET);
    rtnl_neigh_set_ifindex(n.get(), ifindex);
    if (rtnl_neigh_set_dst(n.get(), dst.get()) < 0) return nullptr;
    if (mac) {
        Addr ll(nl_addr_build(AF_LLC, mac->data(), mac->size()));
        if (!ll) return nullptr;
        rtnl_neigh_set_lladdr(n.get(), ll.get());
        rtnl_neigh_set_state(n.get(), NUD_PERMANENT);
    }
    return n;
}

// The host's own static entry for the address on that interface, if there is one.
bool hasStaticNeighbour(nl_sock* sk, int ifindex, std::uint32_t server) {
    nl_cache* raw = nullptr;
    if (rtnl_neigh_alloc_cache(sk, &raw) < 0) return false;
    Cache cache(raw);
    Addr dst = ipv4(server);
    if (!dst) return false;
    rtnl_neigh* n = rtnl_neigh_get(raw, ifindex, dst.get());
    if (!n) return false;
    bool isStatic = (rtnl_neigh_get_state(n) & (NUD_PERMANENT | NUD_NOARP)) != 0;
    rtnl_neigh_put(n);
    return isStatic;
}

bool neighbourStillOurs(nl_sock* sk, int ifindex, std::uint32_t server, const MacAddress& mac) {
    nl_cache* raw = nullptr;
    if (rtnl_neigh_alloc_cache(sk, &raw) < 0) return false;
    Cache cache(raw);
    Addr dst = ipv4(server);
    if (!dst) return false;
    rtnl_neigh* n = rtnl_neigh_get(raw, ifindex, dst.get());
    if (!n) return false;
    nl_addr* ll = rtnl_neigh_get_lladdr(n);
    bool ours = (rtnl_neigh_get_state(n) & NUD_PERMANENT) && ll &&
                nl_addr_get_len(ll) == mac.size() &&
                std::memcmp(nl_addr_get_binary_addr(ll), mac.data(), mac.size()) == 0;
    rtnl_neigh_put(n);
    return ours;
}

bool routeExists(nl_sock* sk, std::uint32_t destination, int prefix) {
    nl_cache* raw = nullptr;
    if (rtnl_route_alloc_cache(sk, AF_INET, 0, &raw) < 0) return true;  // unknown: touch nothing
    Cache cache(raw);
    for (nl_object* o = nl_cache_get_first(raw); o; o = nl_cache_get_next(o)) {
        auto* r = reinterpret_cast<rtnl_route*>(o);
        nl_addr* dst = rtnl_route_get_dst(r);
        if (rtnl_route_get_table(r) == RT_TABLE_MAIN && dst &&
            static_cast<int>(nl_addr_get_prefixlen(dst)) == prefix && ipv4Of(dst) == destination)
            return true;
    }
    return false;
}

Route buildRoute(std::uint32_t destination, int prefix, int ifindex) {
    Route r(rtnl_route_alloc());
    Addr dst = ipv4(destination, prefix);
    if (!r || !dst) return nullptr;
    rtnl_route_set_family(r.get(), AF_INET);
    rtnl_route_set_table(r.get(), RT_TABLE_MAIN);
    rtnl_route_set_type(r.get(), RTN_UNICAST);
    rtnl_route_set_scope(r.get(), RT_SCOPE_LINK);
    rtnl_route_set_protocol(r.get(), RTPROT_STATIC);
    rtnl_route_set_priority(r.get(), kRoutePriority);
    if (rtnl_route_set_dst(r.get(), dst.get()) < 0) return nullptr;
    rtnl_nexthop* nh = rtnl_route_nh_alloc();
    if (!nh) return nullptr;
    rtnl_route_nh_set_ifindex(nh, ifindex);
    rtnl_route_add_nexthop(r.get(), nh);  // the route owns it from here
    return r;
}

void changeArpEntry(bool add, std::uint32_t server, std::uint32_t local, const MacAddress& mac) {
    if (server == 0 || server == kBroadcast) return;
    std::lock_guard lock(arpLock());
    auto& owned = ownedNeighbours();
    auto key = std::make_pair(server, local);
    auto it = owned.find(key);
    if (!add) {
        if (it == owned.end() || --it->second.users > 0) return;
        OwnedNeighbour entry = it->second;
        owned.erase(it);
        Sock sk = openSocket();
        if (!sk || !neighbourStillOurs(sk.get(), entry.ifindex, server, entry.mac)) return;
        if (Neigh n = buildNeighbour(entry.ifindex, server, nullptr))
            rtnl_neigh_delete(sk.get(), n.get(), 0);
        return;
    }
    if (it != owned.end()) {
        ++it->second.users;
        return;
    }
    Sock sk = openSocket();
    if (!sk) return;
    Interface itf = interfaceOf(sk.get(), local);
    if (itf.index == 0 || hasStaticNeighbour(sk.get(), itf.index, server)) return;
    Neigh n = buildNeighbour(itf.index, server, &mac);
    if (n && rtnl_neigh_add(sk.get(), n.get(), NLM_F_CREATE | NLM_F_REPLACE) >= 0)
        owned.emplace(key, OwnedNeighbour{itf.index, mac, 1});
}

}  // namespace

std::mutex& arpLock() {
    static std::mutex m;
    return m;
}

std::mutex& routeLock() {
    static std::mutex m;
    return m;
}

void addArpEntry(std::uint32_t server, const MacAddress& mac, std::uint32_t local) {
    changeArpEntry(true, server, local, mac);
}

void deleteArpEntry(std::uint32_t server, std::uint32_t local, const MacAddress& mac) {
    changeArpEntry(false, server, local, mac);
}

void addHostRoute(std::uint32_t destination, std::uint32_t mask, std::uint32_t nextHop,
                  std::uint32_t local) {
    if (destination == kBroadcast || nextHop == 0 || nextHop == kBroadcast ||
        (destination & ~mask) != 0 || local == kBroadcast)
        return;
    std::lock_guard lock(routeLock());
    auto& owned = ownedRoutes();
    if (auto it = owned.find(destination); it != owned.end()) {
        ++it->second.users;
        return;
    }
    Sock sk = openSocket();
    if (!sk) return;
    Interface itf = interfaceOf(sk.get(), local);
    if (itf.index == 0 || (nextHop & itf.netmask) != (local & itf.netmask)) return;
    int prefix = std::popcount(mask);
    if (routeExists(sk.get(), destination, prefix)) return;
    Route r = buildRoute(destination, prefix, itf.index);
    if (r && rtnl_route_add(sk.get(), r.get(), NLM_F_CREATE | NLM_F_EXCL) >= 0)
        owned.emplace(destination, OwnedRoute{itf.index, prefix, 1});
}

void deleteRoutes(std::uint32_t destination) {
    if (destination == kBroadcast) return;
    std::lock_guard lock(routeLock());
    auto& owned = ownedRoutes();
    auto it = owned.find(destination);
    if (it == owned.end() || --it->second.users > 0) return;
    OwnedRoute entry = it->second;
    owned.erase(it);
    Sock sk = openSocket();
    if (!sk) return;
    if (Route r = buildRoute(destination, entry.prefix, entry.ifindex))
        rtnl_route_delete(sk.get(), r.get(), 0);
}

}  // namespace vexor
