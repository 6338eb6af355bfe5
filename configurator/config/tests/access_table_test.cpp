// The access list of the Access Control page: which entries it keeps, both tree views, the buttons
// each node enables, the edits, the 64-entry limit and the table block written back.
#include <gtest/gtest.h>

#include <string>

#include "configurator/config/access_table_model.h"
#include "configurator/config/mode_details.h"
#include "configurator/config/tests/fixtures.h"
#include "configurator/protocol/byte_order.h"

namespace vexor::config {
namespace {

using test::ip;

// One entry to place in a raw table: its slot index, address and netmask as dotted text, and the
// port bits (bit 0 is port 1, so 0x0003 lists port1 and port2, and 0x0004 lists port3).
struct Slot {
    std::size_t index;
    const char* address;
    const char* netmask;
    std::uint16_t flags;
};

// Builds a raw table block as the server record holds it. Slots not named keep all their bytes
// zero.
std::array<std::uint8_t, kAccessTableSize> block(std::initializer_list<Slot> slots) {
    std::array<std::uint8_t, kAccessTableSize> b{};
    // The header carries kAccessEntries at offsets 0 and 4. The rebuilt block in RebuiltBlock puts
    // the capacity at 0 and the listed count at 4.
    putLe16(b, 0, kAccessEntries);
    putLe16(b, 4, kAccessEntries);
    for (const Slot& s : slots) {
        // Each entry sits after the header at a fixed stride: the address and netmask are
        // big-endian at +0 and +4, and the flags are little-endian at +8.
        const std::size_t at = kAccessHeaderSize + s.index * kAccessEntrySize;
        putBe32(b, at, ip(s.address));
        putBe32(b, at + 4, ip(s.netmask));
        putLe16(b, at + 8, s.flags);
    }
    return b;
}

// The tree as indented lines, the selected node marked.
std::string tree(const AccessList& list) {
    // Each node is indented two spaces per depth level, and " *" marks the node at selected(), so
    // one string comparison checks both order and selection.
    std::string out;
    for (std::size_t i = 0; i < list.nodes().size(); ++i) {
        const AccessNode& n = list.nodes()[i];
        out += std::string(2 * static_cast<std::size_t>(n.depth), ' ') + n.text +
               (static_cast<int>(i) == list.selected() ? " *" : "") + "\n";
    }
    return out;
}

// A four-port server: entries that grant no existing port, or have no address, are not listed.
AccessList fourPortList() {
    AccessList list;
    // The list keeps three of the five slots. Slot 1's address is the no-address value and slot 2
    // grants only ports beyond the four. Slot 10 keeps bit 0, so it lists port1 only. The last
    // argument becomes the root's text, and 4 is the port count.
    list.load(block({{0, "10.0.0.0", "255.0.0.0", 0x0003},
                     {1, "255.255.255.255", "255.255.255.0", 0x0001},
                     {2, "10.1.1.1", "255.255.255.255", 0x0030},  // ports 5 and 6 only
                     {3, "10.2.2.2", "255.255.0.0", 0x0004},
                     {10, "10.3.3.3", "255.255.255.255", 0x8001}}),
              4, ip("192.168.127.254"));
    return list;
}

// Returns the first node from `from` whose text matches, or -1. The port view repeats an entry's
// text under every port it grants, so the first match is the one under the lowest port.
int nodeWithText(const AccessList& list, const std::string& text, int from = 0) {
    for (std::size_t i = static_cast<std::size_t>(from); i < list.nodes().size(); ++i)
        if (list.nodes()[i].text == text) return static_cast<int>(i);
    return -1;
}

TEST(AccessList, LoadsAndShowsBothViews) {
    AccessList list = fourPortList();
    EXPECT_EQ(list.entries().size(), 3u);
    // Address view: entries at depth 1 (address, four blanks, netmask) and lower-case ports at
    // depth 2. The root stays selected after load.
    EXPECT_EQ(tree(list),
              "192.168.127.254 *\n"
              "  10.0.0.0    255.0.0.0\n"
              "    port1\n"
              "    port2\n"
              "  10.2.2.2    255.255.0.0\n"
              "    port3\n"
              "  10.3.3.3    255.255.255.255\n"
              "    port1\n");
    list.setView(AccessView::ByPort);
    // Port view: every port from 1 to the port count is listed, even Port4 with no entry, and each
    // entry appears under each port it grants.
    EXPECT_EQ(tree(list),
              "192.168.127.254 *\n"
              "  Port1\n"
              "    10.0.0.0    255.0.0.0\n"
              "    10.3.3.3    255.255.255.255\n"
              "  Port2\n"
              "    10.0.0.0    255.0.0.0\n"
              "  Port3\n"
              "    10.2.2.2    255.255.0.0\n"
              "  Port4\n");
}

TEST(AccessList, ButtonsByNode) {
    AccessList list = fourPortList();
    using B = AccessButtons;
    // addIp, addPort, remove, modify, removeAll
    const B root{true, false, false, false, true}, entry{false, true, true, true, true},
        port{false, false, true, false, true};
    const B byPortRoot{false, false, false, false, true},
        byPortPort{true, false, false, false, true}, byPortEntry{false, false, true, false, true};
    const std::vector<B> address = {root, entry, port, port, entry, port, entry, port};
    for (std::size_t i = 0; i < address.size(); ++i) {
        list.select(static_cast<int>(i));
        EXPECT_EQ(list.buttons(), address[i]) << "address view node " << i;
    }
    list.setView(AccessView::ByPort);
    // The port view has nine nodes: root, then Port1 to Port4, each followed by its entries. Add
    // IP moves from the root to the port nodes.
    const std::vector<B> byPort = {byPortRoot,  byPortPort, byPortEntry, byPortEntry, byPortPort,
                                   byPortEntry, byPortPort, byPortEntry, byPortPort};
    for (std::size_t i = 0; i < byPort.size(); ++i) {
        list.select(static_cast<int>(i));
        EXPECT_EQ(list.buttons(), byPort[i]) << "port view node " << i;
    }
    list.removeAll();
    // With no entries left, Remove All is off even on the root.
    EXPECT_FALSE(list.buttons().removeAll);
}

TEST(AccessList, AddingGrantsByTheSelectedNode) {
    AccessList list = fourPortList();
    // An entry added at the root grants every port bit, and the selection goes back to the root.
    ASSERT_TRUE(list.addEntry(ip("10.4.0.0"), ip("255.255.0.0")));  // at the root: every port bit
    EXPECT_EQ(list.entries().back().flags, kAllPortFlags);
    EXPECT_EQ(list.selected(), 0);

    list.setView(AccessView::ByPort);
    list.select(nodeWithText(list, "Port3"));
    ASSERT_TRUE(list.addEntry(ip("10.5.0.1"), kNoAddress));
    EXPECT_EQ(list.entries().back().flags, 0x0004);
    EXPECT_EQ(list.selected(), 0);

    list.select(nodeWithText(list, "10.5.0.1    255.255.255.255"));  // an entry: no Add IP here
    // An entry node offers no Add IP, so the call fails and the count stays at 3 + 2.
    EXPECT_FALSE(list.addEntry(ip("10.6.0.1"), kNoAddress));
    EXPECT_EQ(list.entries().size(), 5u);
}

TEST(AccessList, RemoveModifyAndAddPort) {
    AccessList list = fourPortList();
    // A port node of the address view clears that port's bit.
    list.select(nodeWithText(list, "port2"));
    list.remove();
    EXPECT_EQ(list.entries()[0].flags, 0x0001);
    EXPECT_EQ(list.selected(), 0);

    // An entry of the port view clears the bit of the port it lies under.
    list.setView(AccessView::ByPort);
    list.select(nodeWithText(list, "10.3.3.3    255.255.255.255"));
    list.remove();
    EXPECT_EQ(list.entries()[2].flags, 0x8000);

    // An entry of the address view goes.
    list.setView(AccessView::ByAddress);
    list.select(nodeWithText(list, "10.2.2.2    255.255.0.0"));
    AccessGrantForm grant;
    // The form is loaded from the entry, and chooseSingleHost turns the netmask into the
    // no-address value. modifyEntry keeps the entry's flags.
    grant.load(list.entries()[1].address, list.entries()[1].netmask);
    grant.address = "10.2.9.9";
    grant.chooseSingleHost();
    list.modifyEntry(grant.resultAddress(), grant.resultNetmask());
    EXPECT_EQ(list.entries()[1].address, ip("10.2.9.9"));
    EXPECT_EQ(list.entries()[1].netmask, kNoAddress);
    EXPECT_EQ(list.entries()[1].flags, 0x0004);

    // Add Port on an entry that grants only port 2 of four: OK unchanged grants all four.
    list.select(nodeWithText(list, "10.2.9.9    255.255.255.255"));
    const AccessEntry& e = list.entries()[1];
    AddPortForm ports;
    // The form gets the address, netmask and port count but not the entry's flags. Its untouched
    // result therefore depends on the port count alone: four ports give 0x000F.
    ports.load(e.address, e.netmask, list.portCount());
    list.setEntryFlags(ports.resultFlags());
    EXPECT_EQ(list.entries()[1].flags, 0x000F);

    list.select(nodeWithText(list, "10.2.9.9    255.255.255.255"));
    list.remove();
    EXPECT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(list.entries()[1].address, ip("10.3.3.3"));

    list.removeAll();
    EXPECT_TRUE(list.entries().empty());
    EXPECT_EQ(tree(list), "192.168.127.254 *\n");
}

TEST(AccessList, SixtyFourEntriesAtMost) {
    AccessList list;
    // A block with no slots filled loads no entries, so all 64 additions succeed. Adding i gives
    // 64 distinct consecutive addresses.
    list.load(block({}), 1, ip("10.0.0.1"));
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(list.addEntry(ip("10.1.0.0") + i, kNoAddress));
    EXPECT_FALSE(list.canAdd());
    // The 65th add is refused and leaves the count at 64. canAdd already reports false before it.
    EXPECT_FALSE(list.addEntry(ip("10.2.0.0"), kNoAddress));
    EXPECT_EQ(list.entries().size(), 64u);
    EXPECT_STREQ(kAccessFullMessage,
                 "Error: Max IP items of access control table are 64, can't add IP again !");
}

TEST(AccessList, RebuiltBlock) {
    const AccessList list = fourPortList();
    const auto b = list.tableBlock();
    // The header is rebuilt as capacity 64, a zero word, and the listed count 3. It is not copied
    // from the loaded block.
    EXPECT_EQ(le16(b, 0), 64);
    EXPECT_EQ(le16(b, 2), 0);
    EXPECT_EQ(le16(b, 4), 3);
    // The listed entries close up; the dropped ones and the rest are empty entries.
    const auto expected = block({{0, "10.0.0.0", "255.0.0.0", 0x0003},
                                 {1, "10.2.2.2", "255.255.0.0", 0x0004},
                                 {2, "10.3.3.3", "255.255.255.255", 0x8001}});
    // Kept entries are written in list order from slot 0, so slot 10 lands in slot 2. Every later
    // slot gets no-address for address and netmask and zero flags, not block()'s zero bytes.
    for (std::size_t i = 0; i < kAccessEntries; ++i) {
        const std::size_t at = kAccessHeaderSize + i * kAccessEntrySize;
        if (i < 3) {
            EXPECT_TRUE(std::equal(b.begin() + at, b.begin() + at + kAccessEntrySize,
                                   expected.begin() + at))
                << "entry " << i;
        } else {
            EXPECT_EQ(be32(b, at), kNoAddress) << i;
            EXPECT_EQ(be32(b, at + 4), kNoAddress) << i;
            EXPECT_EQ(le16(b, at + 8), 0) << i;
        }
    }
}

}  // namespace
}  // namespace vexor::config
