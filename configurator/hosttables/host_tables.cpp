/*
 * Keeps, per process, reference-counted maps of the neighbour entries and host routes this process
 * added through applyHostEntry, so that overlapping operations on one server share an entry and
 * only the last one to end removes it. Each add is written to the on-disk record before it is
 * applied, and each settled removal is dropped from it, which lets removeLeftoverHostEntries undo
 * what a killed run left behind. Neighbours are guarded by arpLock and routes by routeLock, no
 * path holds both, and a route is made only while a neighbour for the same server is held.
 * installHostEntryCleanup sends terminating signals through a pipe to a thread that removes every
 * entry and, where the signal would have ended the process, raises it again.
 */
#include "configurator/hosttables/host_tables.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "configurator/hosttables/host_entry_record.h"

namespace vexor {
namespace {

constexpr std::uint32_t kBroadcast = 0xFFFFFFFFu;

struct Interface {
    int index = 0;
    std::uint32_t netmask = 0;  // network order
    std::string name;
};

// The interface that holds `local`; index 0 when there is none.
Interface interfaceOf(std::uint32_t local) {
    // The default index 0 is what callers test for "not found"; the broadcast address is never
    // looked up.
    Interface found;
    ifaddrs* list = nullptr;
    if (local == kBroadcast || getifaddrs(&list) != 0) return found;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET ||
            reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr != local)
            continue;
        found.index = static_cast<int>(if_nametoindex(a->ifa_name));
        found.name = a->ifa_name;
        if (a->ifa_netmask)
            found.netmask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        break;
    }
    freeifaddrs(list);
    return found;
}

// What this process added, so that only that is taken away again. The count covers overlapping
// operations on the same server: the entry stays until the last of them ends.
struct OwnedNeighbour {
    int ifindex;
    std::string ifname;
    MacAddress mac;
    int users;
};
struct OwnedRoute {
    int ifindex;
    std::string ifname;
    int users;
};
// Keyed by server address, local address and MAC: twins at one address never share an entry.
using NeighbourKey = std::tuple<std::uint32_t, std::uint32_t, MacAddress>;
// A function-local static built on first use and shared by every thread; it is only touched under
// arpLock.
std::map<NeighbourKey, OwnedNeighbour>& ownedNeighbours() {
    static std::map<NeighbourKey, OwnedNeighbour> owned;
    return owned;
}

// Whether this process holds a neighbour entry for the address: the route that sends the device
// traffic to the link is made only then, so that it never points at someone else's entry.
bool holdsNeighbour(std::uint32_t server) {
    std::lock_guard lock(arpLock());
    for (const auto& [key, entry] : ownedNeighbours())
        if (std::get<0>(key) == server) return true;
    return false;
}
// Guarded by routeLock, as the neighbour map is by arpLock.
std::map<std::uint32_t, OwnedRoute>& ownedRoutes() {
    static std::map<std::uint32_t, OwnedRoute> owned;
    return owned;
}

// Set when a terminating signal is being handled: nothing new is added from then on.
std::atomic<bool> g_closing{false};

// A failure that may be gone on the next try keeps the entry in the record for a later run.
bool settled(HostEntryStatus s) {
    // These three statuses drop the record line; any other status keeps it so that
    // removeLeftoverHostEntries tries again later.
    return s == HostEntryStatus::Done || s == HostEntryStatus::Missing ||
           s == HostEntryStatus::NotOurs;
}

bool addEntry(const HostEntryChange& change, const RecordedEntry& record) {
    // Noted before the change is applied, so a kill between the two still leaves a line pointing
    // at the entry; a failed add takes the line out again.
    noteHostEntry(record);
    if (applyHostEntry(change).status == HostEntryStatus::Done) return true;
    forgetHostEntry(record);
    return false;
}

bool removeEntry(const HostEntryChange& change, const RecordedEntry& record) {
    // Returns whether the entry was removed now; the record line is dropped on any settled status,
    // even one that is not Done.
    const HostEntryStatus s = applyHostEntry(change).status;
    if (settled(s)) forgetHostEntry(record);
    return s == HostEntryStatus::Done;
}

void removeNeighbour(std::uint32_t server, const OwnedNeighbour& entry) {
    removeEntry({HostEntryOp::DeleteNeighbour, server, entry.ifindex, entry.mac},
                {true, server, entry.mac, entry.ifname});
}

void removeRoute(std::uint32_t destination, const OwnedRoute& entry) {
    removeEntry({HostEntryOp::DeleteRoute, destination, entry.ifindex},
                {false, destination, {}, entry.ifname});
}

void changeArpEntry(bool add, std::uint32_t server, std::uint32_t local, const MacAddress& mac) {
    // Zero and broadcast servers never get an entry, and deleting them does nothing.
    if (server == 0 || server == kBroadcast) return;
    std::lock_guard lock(arpLock());
    auto& owned = ownedNeighbours();
    const NeighbourKey key{server, local, mac};
    auto it = owned.find(key);
    if (!add) {
        // A delete for an unknown key does nothing; otherwise the count drops and the kernel entry
        // goes only at zero. Example: two operations add the same key (users 2); the first delete
        // leaves 1, and the second erases and removes it.
        if (it == owned.end() || --it->second.users > 0) return;
        // Copied because erase frees the map node the iterator points at.
        OwnedNeighbour entry = it->second;
        owned.erase(it);
        removeNeighbour(server, entry);
        return;
    }
    // An existing key is counted up even while closing, so each add still pairs with its later
    // delete.
    if (it != owned.end()) {
        ++it->second.users;
        return;
    }
    if (g_closing) return;
    Interface itf = interfaceOf(local);
    // No interface holds `local`: nothing is added or counted, so the matching delete finds no
    // key.
    if (itf.index == 0) return;
    if (addEntry({HostEntryOp::AddNeighbour, server, itf.index, mac},
                 {true, server, mac, itf.name}))
        owned.emplace(key, OwnedNeighbour{itf.index, itf.name, mac, 1});
}

// The signal path: see installHostEntryCleanup.
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};
// Written by the signal handler and read by cleanupThread; both ends stay -1 if pipe2 fails.
int g_signalPipe[2] = {-1, -1};
// Indexed by signal number and filled before our handler is installed, so the handler always finds
// the action it passes the signal on to.
struct sigaction g_previous[NSIG];

// The handler only writes the signal number to the pipe and calls the previous handler; the
// removal runs on cleanupThread, outside signal context. The write end is non-blocking, so a full
// pipe drops the byte instead of stalling.
void onTerminatingSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    const struct sigaction& previous = g_previous[signal];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    }
    errno = savedErrno;
}

// True when, before installHostEntryCleanup, the signal had its default action, which for these
// four signals ends the process.
bool hadDefaultAction(int signal) {
    return !(g_previous[signal].sa_flags & SA_SIGINFO) && g_previous[signal].sa_handler == SIG_DFL;
}

void cleanupThread() {
    for (;;) {
        unsigned char byte = 0;
        // Blocks until the handler writes; EINTR is retried, while end of file or any other error
        // ends the thread.
        const ssize_t n = read(g_signalPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        const int signal = byte;
        // When another handler had been installed, the entries are removed but the process carries
        // on and the loop waits for the next signal.
        const bool endProcess = hadDefaultAction(signal);
        if (endProcess) g_closing = true;
        removeAllHostEntries();
        if (!endProcess) continue;
        // The default action is restored and the signal unblocked in this thread before it is
        // raised again, so the process ends as the signal alone would have ended it.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(signal, &dfl, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        kill(getpid(), signal);
    }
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
    // Reorders the arguments into changeArpEntry's (server, local, mac).
    changeArpEntry(true, server, local, mac);
}

void deleteArpEntry(std::uint32_t server, std::uint32_t local, const MacAddress& mac) {
    changeArpEntry(false, server, local, mac);
}

void addHostRoute(std::uint32_t destination, std::uint32_t mask, std::uint32_t nextHop,
                  std::uint32_t local) {
    // Only host routes are made: a wider mask would hand a whole network to the server's link.
    if (destination == kBroadcast || nextHop == 0 || nextHop == kBroadcast || mask != kBroadcast ||
        local == kBroadcast)
        return;
    // Taken before the route lock: the two locks are never held together.
    if (!holdsNeighbour(destination)) return;
    std::lock_guard lock(routeLock());
    auto& owned = ownedRoutes();
    // A second add for the same destination only counts up, whatever its nextHop or local.
    if (auto it = owned.find(destination); it != owned.end()) {
        ++it->second.users;
        return;
    }
    if (g_closing) return;
    Interface itf = interfaceOf(local);
    if (itf.index == 0 || (nextHop & itf.netmask) != (local & itf.netmask)) return;
    if (addEntry({HostEntryOp::AddRoute, destination, itf.index},
                 {false, destination, {}, itf.name}))
        owned.emplace(destination, OwnedRoute{itf.index, itf.name, 1});
}

void deleteRoutes(std::uint32_t destination) {
    if (destination == kBroadcast) return;
    std::lock_guard lock(routeLock());
    auto& owned = ownedRoutes();
    auto it = owned.find(destination);
    // Same counting as for neighbours: the route goes only when its last user deletes it.
    if (it == owned.end() || --it->second.users > 0) return;
    OwnedRoute entry = it->second;
    owned.erase(it);
    removeRoute(destination, entry);
}

// Routes go first under routeLock alone, then neighbours under arpLock alone, so the two locks are
// never held together. Counts are ignored: every entry of this process goes at once.
void removeAllHostEntries() {
    {
        std::lock_guard lock(routeLock());
        for (const auto& [destination, entry] : ownedRoutes()) removeRoute(destination, entry);
        ownedRoutes().clear();
    }
    std::lock_guard lock(arpLock());
    for (const auto& [key, entry] : ownedNeighbours()) removeNeighbour(std::get<0>(key), entry);
    ownedNeighbours().clear();
}

void installHostEntryCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        // If the pipe cannot be made, nothing is installed and the signals keep their previous
        // actions.
        if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
        fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
        std::thread(cleanupThread).detach();
        for (int signal : kCleanupSignals) {
            struct sigaction previous {};
            sigaction(signal, nullptr, &previous);
            // An ignored signal stays ignored and gets no cleanup.
            if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
            g_previous[signal] = previous;
            struct sigaction ours = previous;
            ours.sa_sigaction = onTerminatingSignal;
            // SA_RESETHAND is cleared so our handler stays installed after the first delivery;
            // SA_SIGINFO selects the three-argument form.
            ours.sa_flags = (previous.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
            // With a default previous action our handler returns without ending the process, so
            // interrupted system calls restart until the cleanup thread raises the signal again.
            if (hadDefaultAction(signal)) ours.sa_flags |= SA_RESTART;
            sigaction(signal, &ours, nullptr);
        }
    });
}

// Returns how many kernel entries were removed across all leftover records.
int removeLeftoverHostEntries() {
    int removed = 0;
    for (const LeftoverRecord& record : findLeftoverRecords()) {
        bool keep = false;
        // A record from another network namespace gets no removals, and since keep stays false its
        // file is unlinked.
        if (record.sameNetworkNamespace) {
            // Routes first, the way an operation ends.
            for (bool neighbours : {false, true}) {
                for (const RecordedEntry& e : record.entries) {
                    // The record stores interface names, so each one is resolved again; an entry
                    // whose interface is gone is skipped and does not keep the file.
                    const int ifindex = static_cast<int>(if_nametoindex(e.ifname.c_str()));
                    if (e.neighbour != neighbours || ifindex == 0) continue;
                    const HostEntryOp op =
                        e.neighbour ? HostEntryOp::DeleteNeighbour : HostEntryOp::DeleteRoute;
                    const HostEntryStatus s =
                        applyHostEntry({op, e.address, ifindex, e.mac}).status;
                    if (s == HostEntryStatus::Done) ++removed;
                    // One unsettled status keeps the whole file for a later run, including the
                    // lines whose entries were already removed.
                    keep = keep || !settled(s);
                }
            }
        }
        if (!keep) unlink(record.path.c_str());
    }
    return removed;
}

}  // namespace vexor
