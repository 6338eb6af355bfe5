/*
 * Checks the model table lookups against fixed inputs. It covers feature tests that depend on a
 * firmware range, the choice of row by model alone or by model and version, display labels with a
 * generic fallback, and the text form of a version number. Version text prints its bytes in hex,
 * as 0x0A0B0C00 becomes "A.B.C".
 */
#include "configurator/protocol/model_table.h"

#include <gtest/gtest.h>

namespace vexor {
namespace {

TEST(ModelTable, FeatureTestFollowsFirmwareRange) {
    ServerRecord r;
    r.model = 0x311;
    r.firmware = 0x02020000;
    EXPECT_TRUE(hasFeature(r, 0x080));
    EXPECT_FALSE(hasFeature(r, 0x100));  // 0x0B9
    r.firmware = 0x02030000;
    EXPECT_TRUE(hasFeature(r, 0x100));  // 0x3F9
    EXPECT_TRUE(hasFeature(r, 0x200));
    r.firmware = 0x02000000;
    // Firmware 2.0 is below every row for model 0x311, so each of the 32 single bits tests false.
    for (std::uint32_t bit = 1; bit; bit <<= 1) EXPECT_FALSE(hasFeature(r, bit)) << bit;
}

TEST(ModelTable, LookupByModelTakesTheFirstRow) {
    const ModelEntry* e = findModel(0x211);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->featureMask, 0x039u);  // the "below 1.4" row comes first
    EXPECT_EQ(findModel(0x303)->portCount, 16u);
    EXPECT_EQ(findModel(0x4311), nullptr);
    // The version picks among rows for the same model: 0x01040000 reaches the 0x3F9 row and
    // 0x01039999 stays on 0x039.
    EXPECT_EQ(findModel(0x211, 0x01040000)->featureMask, 0x3F9u);
    EXPECT_EQ(findModel(0x211, 0x01039999)->featureMask, 0x039u);
    EXPECT_EQ(findModel(0x303, 0x01230000), nullptr);
}

TEST(ModelTable, Labels) {
    EXPECT_STREQ(modelLabel(0x8211), "VX-A1");
    EXPECT_STREQ(modelLabel(0x8311), "VX-B1M");
    EXPECT_STREQ(modelLabel(0x1234), "Vexor Server");
}

TEST(ModelTable, VersionTexts) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x02030000, "2.3"},    {0x01240000, "1.24"},  {0x02033000, "2.3"},
        {0x02031000, "2.3.10"}, {0x0A0B0C00, "A.B.C"}, {0x00000000, "0.0"},
    };
    for (auto [version, text] : cases) EXPECT_EQ(versionText(version), text) << std::hex << version;
}

}  // namespace
}  // namespace vexor
