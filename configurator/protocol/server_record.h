// The server record and the lists that hold them, and the model table entry.
//
// A ServerRecord is a fixed-size, trivially copyable block: tasks that work on a private copy copy
// it by value. Addresses are IPv4 in network byte order (read them through
// ov::Ipv4Address::fromNetworkOrder); 0xFFFFFFFF means "not set".
// Threads: a record is written by the one operation that works on it; another thread reads it only
// after that operation has ended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "common/net_address.h"
#include "configurator/protocol/family_routines.h"

namespace vexor {

// The most records a server list, and replies a reply list, can hold.
inline constexpr int kMaxServers = 256;

inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;  // also the broadcast address

// Server record flags.
inline constexpr std::uint32_t kFlagLocked = 0x1;  // password set and not logged in with it
inline constexpr std::uint32_t kFlagIdentityKnown = 0x2;
inline constexpr std::uint32_t kFlagConfigLoaded = 0x4;
inline constexpr std::uint32_t kFlagFixed = 0x8;  // added by IP address: no ARP/route entries

inline constexpr std::size_t kServerNameSize = 30;
inline constexpr std::size_t kPasswordSize = 16;
inline constexpr std::size_t kAccessTableSize = 646;    // value of setting code 8
inline constexpr std::size_t kMaxConfigRecord = 11580;  // the largest configuration record

// One row of the model table. Firmware bounds: low inclusive, high exclusive, 0 = no bound.
struct ModelEntry {
    std::uint16_t model;
    std::uint32_t firmwareLow;
    std::uint32_t firmwareHigh;
    std::uint32_t portCount;
    const char* label;
    std::uint32_t interfaceMask;
    std::uint32_t featureMask;
    std::uint32_t opModeMask;
};

struct ServerRecord {
    std::uint32_t tag = 0;        // bytes 6..9 of the search or identity reply, opaque
    std::uint16_t requestId = 0;  // id of the reply that last filled the record (0: a search's)
    std::uint32_t flags = 0;      // kFlag...
    std::uint16_t model = 0;
    std::uint16_t serial = 0;     // shown as "%05d"
    std::uint32_t portCount = 0;  // from the model table (lookup by model)
    std::uint32_t interfaceMask = 0;
    std::uint32_t featureMask = 0;
    std::uint32_t opModeMask = 0;
    std::uint32_t reportedAddress = 0;  // the address the server reports as its own
    std::uint32_t replyAddress = 0;     // where the replies come from; every unicast goes here
    std::uint32_t localAddress = 0;     // this host's address on which the reply arrived
    std::uint32_t replyWord = 0;        // bytes 14..17 of the reply, opaque
    ov::MacAddress mac{};
    std::uint32_t firmware = 0;  // one version part per byte, most significant first
    std::uint32_t netmask = 0;
    std::uint32_t gateway = 0;
    char serverName[kServerNameSize + 1] = {};  // trailing blanks removed
    char password[kPasswordSize + 1] = {};      // the password entered for the server
    std::uint8_t ipConfig = 0;                  // setting code 10
    std::uint8_t passwordSet = 0;               // bit 0: the server is protected by a password
    std::array<std::uint8_t, kAccessTableSize> accessTable{};   // setting code 8
    std::array<std::uint8_t, kMaxConfigRecord> configRecord{};  // as read from the server
    std::uint32_t configLength = 0;          // bytes of configRecord that the last read filled
    const FamilyRoutines* family = nullptr;  // bound when the configuration is loaded
};

static_assert(std::is_trivially_copyable_v<ServerRecord>);

// A server list: a count and up to kMaxServers records. Records are owned through shared_ptr so
// that a worker that outlives its dialog never touches a freed record. The slots are a fixed array,
// so a reader may look at items[i] for i below a count that the writer published after storing it.
struct ServerList {
    int total = 0;
    std::array<std::shared_ptr<ServerRecord>, kMaxServers> items{};
    bool full() const { return total >= kMaxServers; }
};

// The raw 24-byte search replies of one search (repeat detection and exclusion lists).
inline constexpr std::size_t kSearchReplySize = 24;
using SearchReply = std::array<std::uint8_t, kSearchReplySize>;
struct ReplyList {
    int total = 0;
    std::array<SearchReply, kMaxServers> items{};
    bool full() const { return total >= kMaxServers; }
};

}  // namespace vexor
