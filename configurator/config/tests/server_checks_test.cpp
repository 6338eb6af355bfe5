// The checks both front ends make before they touch servers.
#include "configurator/config/server_checks.h"

#include <gtest/gtest.h>

#include "configurator/config/tests/fixtures.h"

namespace vexor::config {
namespace {

using test::Rec;

TEST(ServerChecks, FirmwareNoticeNamesTheModelsLowestFirmware) {
    ServerRecord r;
    r.model = 0x311;
    r.firmware = 0x02000000;
    EXPECT_EQ(firmwareNotice(r),
              "Your firmware could not support this function, please update your firmware to at "
              "least version 2.1");
    r.model = 0x7777;  // no rows at all
    EXPECT_EQ(firmwareNotice(r).substr(firmwareNotice(r).size() - 4), " 0.0");
}

// Two servers that report one address raise the caution only when one of them has a port in TCP
// Client or Pair Connection (Master) mode.
TEST(ServerChecks, SameAddressWithClientOrMasterPorts) {
    struct Case {
        std::uint8_t modeA, modeB;
        bool sameAddress;
        bool caution;
    };
    const Case cases[] = {
        {kModeTcpServer, kModeTcpServer, true, false},
        {kModeTcpClient, kModeTcpServer, true, true},
        {kModeTcpServer, kModePairMaster, true, true},
        {kModeTcpClient, kModeTcpClient, false, false},
    };
    for (const Case& c : cases) {
        Rec a(0x311, 0x02030000, 1), b(0x311, 0x02030000, 1);
        a.num(kCodeOpMode, c.modeA);
        b.num(kCodeOpMode, c.modeB);
        a.s->reportedAddress = test::ip("10.0.0.5");
        b.s->reportedAddress = test::ip(c.sameAddress ? "10.0.0.5" : "10.0.0.6");
        const std::vector<std::shared_ptr<ServerRecord>> list{std::make_shared<ServerRecord>(*a.s),
                                                              std::make_shared<ServerRecord>(*b.s)};
        EXPECT_EQ(reportedAddressShared(list), c.sameAddress);
        EXPECT_EQ(clientOrMasterShareAddress(list), c.caution)
            << int(c.modeA) << " " << int(c.modeB);
    }
    // Without a loaded configuration nothing is known about the modes.
    ServerRecord bare;
    EXPECT_FALSE(hasClientOrMasterPort(bare));
}

}  // namespace
}  // namespace vexor::config
