// The texts of the result codes: the task dialogs' own where they show a code, exactly as shown.
#include "configurator/protocol/result.h"

#include <gtest/gtest.h>

#include <utility>

namespace vexor {
namespace {

TEST(ResultText, DialogTextsAndPlainWords) {
    const std::pair<int, const char*> cases[] = {
        {kErrFirmwareFormat, "Firmware format error"},
        {kErrRefused, "Transmit fail"},
        {kErrTimeout, "Timeout"},
        {kErrSocket, "Network connection fail"},
        {kErrNoMemory, "Firmware format error/Out of memory"},
        {kErrStopped, "Stopped"},
        {kErrListFull, "Too many servers"},
        {kErrUnknownModel, "Unknown model"},
        {-5, "Unknown error"},  // no code of the library
        {1, "Unknown error"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(resultText(code), text) << code;
}

}  // namespace
}  // namespace vexor
