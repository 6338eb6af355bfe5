/*
 * Keeps a server's access-control entries as an editable list and derives from it a flat,
 * depth-first tree for the window to draw. load parses the table block and resets the view. Every
 * edit changes entries_ and then calls rebuild, which regenerates nodes_ and moves the selection
 * back to the root. Each edit method rechecks the button flag that buttons() derives from the
 * selected node before it acts, so callers may invoke the edits at any time. tableBlock writes
 * entries_ back in the layout that load reads.
 */
#include "configurator/config/access_table_model.h"

#include <algorithm>
#include <cstdio>

#include "common/net_address.h"
#include "configurator/config/mode_details.h"
#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace {

std::uint16_t portBit(int port) {
    return static_cast<std::uint16_t>(1u << port);
}

// Gives the mask of flag bits that name real ports. With 4 ports it is (1 << 4) - 1 = 0x000F, and
// with 16 ports it is 0xFFFF. The clamp keeps the shift between 0 and 16.
std::uint16_t existingPorts(int portCount) {
    return static_cast<std::uint16_t>((1u << std::clamp(portCount, 0, kMaxPortFlags)) - 1);
}

// Port labels are one-based: p = 0 with "port%d" yields "port1".
std::string portText(const char* format, int port) {
    char text[16];
    std::snprintf(text, sizeof text, format, port + 1);
    return text;
}

}  // namespace

std::string accessEntryText(const AccessEntry& entry) {
    return ov::dottedText(ov::Ipv4Address::fromHostOrder(entry.address)) + "    " +
           ov::dottedText(ov::Ipv4Address::fromHostOrder(entry.netmask));
}

void AccessList::load(std::span<const std::uint8_t> block, int portCount,
                      std::uint32_t serverAddress) {
    portCount_ = std::clamp(portCount, 0, kMaxPortFlags);
    serverAddress_ = serverAddress;
    entries_.clear();
    // In the block, address and netmask are big-endian and flags are little-endian. The slots
    // follow the header at kAccessEntrySize steps.
    for (std::size_t i = 0; i < kAccessEntries; ++i) {
        const std::size_t at = kAccessHeaderSize + i * kAccessEntrySize;
        const AccessEntry e{be32(block, at), be32(block, at + 4), le16(block, at + 8)};
        // An entry is dropped when its flags name no port below portCount. With 4 ports, flags
        // 0x0030 fail the 0x000F test.
        if (e.address != kNoAddress && (e.flags & existingPorts(portCount_)) != 0)
            entries_.push_back(e);
    }
    view_ = AccessView::ByAddress;
    rebuild();
}

void AccessList::setView(AccessView view) {
    view_ = view;
    rebuild();
}

void AccessList::rebuild() {
    nodes_.clear();
    nodes_.push_back({AccessNodeKind::Root, 0, -1, -1,
                      ov::dottedText(ov::Ipv4Address::fromHostOrder(serverAddress_))});
    // Take 2 ports and entries with flags 0x3 and 0x2. This view gives root, E0, port1, port2, E1,
    // port2; the port view gives root, Port1, E0, Port2, E0, E1.
    if (view_ == AccessView::ByAddress) {
        for (std::size_t e = 0; e < entries_.size(); ++e) {
            const int entry = static_cast<int>(e);
            nodes_.push_back({AccessNodeKind::Entry, 1, entry, -1, accessEntryText(entries_[e])});
            for (int p = 0; p < portCount_; ++p)
                if (entries_[e].flags & portBit(p))
                    nodes_.push_back({AccessNodeKind::Port, 2, entry, p, portText("port%d", p)});
        }
    } else {
        for (int p = 0; p < portCount_; ++p) {
            nodes_.push_back({AccessNodeKind::Port, 1, -1, p, portText("Port%d", p)});
            for (std::size_t e = 0; e < entries_.size(); ++e)
                if (entries_[e].flags & portBit(p))
                    nodes_.push_back({AccessNodeKind::Entry, 2, static_cast<int>(e), p,
                                      accessEntryText(entries_[e])});
        }
    }
    selected_ = 0;
}

void AccessList::select(int node) {
    if (node >= 0 && node < static_cast<int>(nodes_.size())) selected_ = node;
}

const AccessNode* AccessList::selection() const {
    // Before the first load nodes_ is empty, so this yields nullptr and the checked edits do
    // nothing.
    return selected_ < static_cast<int>(nodes_.size()) ? &nodes_[selected_] : nullptr;
}

AccessButtons AccessList::buttons() const {
    AccessButtons b;
    b.removeAll = !entries_.empty();
    const AccessNode* n = selection();
    if (!n) return b;
    if (view_ == AccessView::ByAddress) {
        b.addIp = n->kind == AccessNodeKind::Root;
        b.addPort = b.modify = n->kind == AccessNodeKind::Entry;
        b.remove = n->kind != AccessNodeKind::Root;
    } else {
        // In the port view only a depth-1 port node can add an address, and only an entry under a
        // port can be removed. Modify and add-port stay off.
        b.addIp = n->kind == AccessNodeKind::Port && n->depth == 1;
        b.remove = n->kind == AccessNodeKind::Entry;
    }
    return b;
}

bool AccessList::addEntry(std::uint32_t address, std::uint32_t netmask) {
    const AccessNode* n = selection();
    if (!canAdd() || !n || !buttons().addIp) return false;
    // From the root, a new entry grants every port. From a port node it grants just that port, so
    // index 1 gives flags 0x0002.
    const std::uint16_t flags = n->kind == AccessNodeKind::Root ? kAllPortFlags : portBit(n->port);
    entries_.push_back({address, netmask, flags});
    rebuild();
    return true;
}

void AccessList::modifyEntry(std::uint32_t address, std::uint32_t netmask) {
    const AccessNode* n = selection();
    if (!n || !buttons().modify) return;
    entries_[static_cast<std::size_t>(n->entry)].address = address;
    entries_[static_cast<std::size_t>(n->entry)].netmask = netmask;
    rebuild();
}

void AccessList::setEntryFlags(std::uint16_t flags) {
    const AccessNode* n = selection();
    if (!n || !buttons().addPort) return;
    entries_[static_cast<std::size_t>(n->entry)].flags = flags;
    rebuild();
}

void AccessList::remove() {
    const AccessNode* n = selection();
    if (!n || !buttons().remove) return;
    const auto entry = static_cast<std::size_t>(n->entry);
    // In the address view, removing an entry node deletes the entry. Removing a port node there,
    // or an entry under a port in the port view, clears only that port's bit and keeps the entry
    // in the list.
    if (view_ == AccessView::ByAddress && n->kind == AccessNodeKind::Entry)
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(entry));
    else
        entries_[entry].flags =
            static_cast<std::uint16_t>(entries_[entry].flags & ~portBit(n->port));
    rebuild();
}

void AccessList::removeAll() {
    entries_.clear();
    rebuild();
}

std::array<std::uint8_t, kAccessTableSize> AccessList::tableBlock() const {
    std::array<std::uint8_t, kAccessTableSize> block{};
    // The header holds kAccessEntries, then 0, then the live count. Slots past the last entry get
    // kNoAddress as both address and netmask, with no flags.
    putLe16(block, 0, kAccessEntries);
    putLe16(block, 2, 0);
    putLe16(block, 4, static_cast<std::uint16_t>(entries_.size()));
    for (std::size_t i = 0; i < kAccessEntries; ++i) {
        const std::size_t at = kAccessHeaderSize + i * kAccessEntrySize;
        const AccessEntry e =
            i < entries_.size() ? entries_[i] : AccessEntry{kNoAddress, kNoAddress, 0};
        putBe32(block, at, e.address);
        putBe32(block, at + 4, e.netmask);
        putLe16(block, at + 8, e.flags);
    }
    return block;
}

}  // namespace vexor::config
