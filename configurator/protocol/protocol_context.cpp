/*
 * Fills the local address list from the host's interfaces or a given list, always capped at
 * kMaxLocalAddresses, and forwards message and family requests to handlers that may be unset.
 */
#include "configurator/protocol/protocol_context.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace vexor {

void LocalAddressList::assign(const std::vector<std::uint32_t>& addresses) {
    const std::size_t n = std::min(addresses.size(), kMaxLocalAddresses);
    addresses_.assign(addresses.begin(), addresses.begin() + static_cast<std::ptrdiff_t>(n));
}

int LocalAddressList::loadFromInterfaces() {
    std::vector<std::uint32_t> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        // Stops scanning once the cap is reached, so later interfaces are ignored.
        for (ifaddrs* i = list; i && found.size() < kMaxLocalAddresses; i = i->ifa_next) {
            // Skips entries with no address, non-IPv4 families and interfaces that are down.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
                continue;
            found.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        }
        freeifaddrs(list);
    }
    // If getifaddrs fails, found stays empty, the list is cleared and zero is returned.
    assign(found);
    return count();
}

std::uint32_t LocalAddressList::at(int index) const {
    // Any index outside zero to count() minus one yields kNoAddress rather than reading past the
    // list.
    if (index < 0 || index >= count()) return kNoAddress;
    return addresses_[static_cast<std::size_t>(index)];
}

void ProtocolContext::raiseMessage(int messageId) const {
    if (messageHandler) messageHandler(messageId);
}

const FamilyRoutines* ProtocolContext::lookupFamily(std::uint16_t model,
                                                    std::uint32_t firmware) const {
    // Without a lookup handler every model and firmware gets nullptr.
    return familyLookup ? familyLookup(model, firmware) : nullptr;
}

}  // namespace vexor
