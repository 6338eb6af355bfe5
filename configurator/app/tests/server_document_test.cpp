// How the two searches change the list, and its texts.
#include "configurator/app/server_document.h"

#include <gtest/gtest.h>

namespace vexor::app {
namespace {

// Builds a test record whose last two MAC bytes are the serial's high and low bytes, so records
// with different serials also differ in MAC; for example, serial 300 ends the MAC in 0x01, 0x2C.
RecordPtr server(std::uint16_t serial, std::uint32_t flags = 0) {
    auto r = std::make_shared<ServerRecord>();
    r->model = 0x311;
    r->serial = serial;
    r->mac = {2, 0x7C, 0x4B, 4, std::uint8_t(serial >> 8), std::uint8_t(serial)};
    r->flags = flags;
    return r;
}

TEST(ServerDocument, BroadcastKeepsFixedRecordsAndReplacesTheSameServer) {
    ServerDocument d;
    const RecordPtr fixedGone = server(1, kFlagFixed), fixedFound = server(2, kFlagFixed);
    d.merge({fixedGone, fixedFound});
    const RecordPtr unfixed = server(3);
    // Three records remain: the rebuild keeps both Fixed records merged earlier and adds the
    // unfixed one.
    d.rebuild({unfixed});
    ASSERT_EQ(d.size(), 3u);
    const RecordPtr again = server(2);
    // Server 3 is not found again and is dropped, server 2 takes its old slot, and server 4 is
    // added, so the size stays 3.
    d.rebuild({server(4), again});
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.at(0), fixedGone);
    EXPECT_EQ(d.at(1), again);  // in the Fixed record's place, no longer Fixed
    EXPECT_EQ(d.at(1)->flags & kFlagFixed, 0u);
    EXPECT_EQ(d.at(2)->serial, 4);  // the unfixed record of the last search is gone
}

TEST(ServerDocument, NeverHoldsMoreThanTheListsSize) {
    ServerDocument d;
    std::vector<RecordPtr> many;
    for (int i = 0; i < kMaxServers + 10; ++i)
        many.push_back(server(static_cast<std::uint16_t>(i)));
    // Only kMaxServers of the kMaxServers + 10 records are kept.
    d.rebuild(many);
    EXPECT_EQ(d.size(), static_cast<std::size_t>(kMaxServers));
    // A full list still takes a record of a server it holds.
    const RecordPtr again = server(5);
    // The test expects 5, the slot that server 5 already held; serial 9999 finds no room in the
    // full list.
    EXPECT_EQ(d.merge({again, server(9999)}), 5);
    EXPECT_EQ(d.size(), static_cast<std::size_t>(kMaxServers));
    EXPECT_EQ(d.at(5), again);
}

TEST(ServerDocument, Texts) {
    ServerRecord r;
    r.model = 0x311;
    r.serial = 42;
    r.replyAddress = 0x0100000A;     // 10.0.0.1
    r.reportedAddress = 0x0200000A;  // 10.0.0.2
    r.netmask = 0;
    r.gateway = kNoAddress;
    r.mac = {0x02, 0x7C, 0x4B, 0x04, 0x30, 0x39};
    r.firmware = 0x02030000;
    EXPECT_EQ(ServerDocument::listAddressText(r), "10.0.0.1(10.0.0.2)");
    EXPECT_EQ(ov::macText(r.mac), "02:7C:4B:04:30:39");
    // With passwordSet 0 and no flags, the status is empty; once a password is set, it reads
    // Locked or Unlocked, followed by Fixed when that flag is set.
    EXPECT_EQ(ServerDocument::statusText(r), "");
    r.passwordSet = 1;
    r.flags = kFlagLocked | kFlagFixed;
    EXPECT_EQ(ServerDocument::statusText(r), "Locked Fixed");
    r.flags = 0;
    EXPECT_EQ(ServerDocument::statusText(r), "Unlocked");
    const std::string detail = ServerDocument::detailText(r);
    EXPECT_NE(detail.find("IP Address     10.0.0.1\n               (10.0.0.2)\n"),
              std::string::npos)
        << detail;
    // A zero netmask and a kNoAddress gateway both print as blank values.
    EXPECT_NE(detail.find("Netmask        \nGateway        \n"), std::string::npos) << detail;
    // The serial is expected zero-padded to five digits, and firmware 0x02030000 as 2.3.
    EXPECT_NE(detail.find("Serial No      00042\nFirmware Ver.  2.3\n"), std::string::npos);
}

}  // namespace
}  // namespace vexor::app
