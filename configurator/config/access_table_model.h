// The access list of the "Access Control" page: the entries loaded from the access table, the
// two tree views of them, which buttons the selected node enables, the edits behind the buttons,
// and the table block written back. The window draws the nodes and runs the two small dialogs
// (mode_details.h); everything else is here.
//
// Addresses are numbers with the first octet in the top byte. Pure data; one owner.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "configurator/protocol/server_record.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {

inline constexpr int kMaxPortFlags = 16;  // one flag bit per port: no server has more ports
inline constexpr std::uint16_t kAllPortFlags = 0xFFFF;  // an entry that grants every port
inline constexpr const char* kAccessFullMessage =
    "Error: Max IP items of access control table are 64, can't add IP again !";
inline constexpr const char* kRemoveAllQuestion =
    "Remove all entries will grant to any host. Continue?";

struct AccessEntry {
    std::uint32_t address;
    std::uint32_t netmask;
    std::uint16_t flags;  // bit 0 = port 1
};

enum class AccessView : std::uint8_t { ByAddress, ByPort };
enum class AccessNodeKind : std::uint8_t { Root, Entry, Port };

// One node of the tree, in display order (depth first).
struct AccessNode {
    AccessNodeKind kind;
    int depth;  // 0 root, 1, 2
    int entry;  // list index of the entry this node is or lies under; -1 for none
    int port;   // zero-based port this node is or lies under; -1 for none
    std::string text;
};

struct AccessButtons {
    bool addIp = false, addPort = false, remove = false, modify = false, removeAll = false;
    bool operator==(const AccessButtons&) const = default;
};

class AccessList {
public:
    // Keeps the entries whose address is set and whose flags name at least one of the ports.
    void load(std::span<const std::uint8_t> block, int portCount, std::uint32_t serverAddress);

    const std::vector<AccessEntry>& entries() const { return entries_; }
    int portCount() const { return portCount_; }

    AccessView view() const { return view_; }
    void setView(AccessView view);  // rebuilds; selects the root

    // The tree of the current view, fully expanded; nodes()[selected()] is the selection.
    const std::vector<AccessNode>& nodes() const { return nodes_; }
    int selected() const { return selected_; }
    void select(int node);
    AccessButtons buttons() const;

    // "Add IP" on the selected node: false when the list is full (kAccessFullMessage). The dialog
    // then asks for the address; addEntry appends it with the flags the node grants.
    bool canAdd() const { return entries_.size() < kAccessEntries; }
    bool addEntry(std::uint32_t address, std::uint32_t netmask);
    // "Modify" and "Add Port" on the selected entry (address view).
    void modifyEntry(std::uint32_t address, std::uint32_t netmask);
    void setEntryFlags(std::uint16_t flags);
    // "Remove" on the selected node; "Remove All" after the user said Yes.
    void remove();
    void removeAll();

    // The table block of the setting: header 64, 0, count; the entries in list order; empty
    // entries up to 64.
    std::array<std::uint8_t, kAccessTableSize> tableBlock() const;

private:
    void rebuild();
    const AccessNode* selection() const;

    std::vector<AccessEntry> entries_;
    int portCount_ = 0;
    std::uint32_t serverAddress_ = 0;
    AccessView view_ = AccessView::ByAddress;
    std::vector<AccessNode> nodes_;
    int selected_ = 0;
};

// "%s    %s": address and netmask of an entry as the tree shows it.
std::string accessEntryText(const AccessEntry& entry);

}  // namespace vexor::config
