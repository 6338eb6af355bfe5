#include "configurator/tasks/upgrade_progress.h"

#include <algorithm>
#include <cstdio>

#include "configurator/protocol/firmware.h"

namespace vexor::tasks {
namespace {

// Milliseconds a model takes to write its flash, as the progress estimate assumes.
constexpr struct {
    std::uint16_t model;
    int flashMs;
} kFlashTimes[] = {{0x303, 5000}, {0x308, 5000}};
constexpr int kDefaultFlashMs = 20000;

int flashMs(std::uint16_t model) {
    for (const auto& f : kFlashTimes)
        if (f.model == model) return f.flashMs;
    return kDefaultFlashMs;
}

}  // namespace

UpgradeProgress upgradeProgress(std::uint16_t model, int progress) {
    char text[40];
    if (progress < kFlashPhaseProgress) {
        const int pct = std::clamp(progress, 0, 100);
        std::snprintf(text, sizeof text, "Transmit - %d%%", pct);
        return {text, pct / 10};
    }
    // Past the transfer the progress value counts milliseconds of the flash write, from 1000.
    const long long pct = std::min<long long>(
        100, (static_cast<long long>(progress) * 100 - 100000) / flashMs(model));
    std::snprintf(text, sizeof text, "Write Flash - %lld%%", pct);
    return {text, 11 + static_cast<int>(pct) / 10};
}

}  // namespace vexor::tasks
