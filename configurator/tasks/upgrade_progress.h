// What an upgrade's progress value looks like to the user, in the Upgrade Firmware dialog's row
// and in vxcfg's progress lines. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vexor::tasks {

struct UpgradeProgress {
    std::string text;  // "Transmit - 40%" or "Write Flash - 25%"
    int tenth;         // rises by one per 10 %, the transfer first, then the flash write
};

// The flash write is shown as a time estimate (5 s on the 16- and 8-port models, 20 s on the
// others), since the server reports nothing while it writes.
UpgradeProgress upgradeProgress(std::uint16_t model, int progress);

}  // namespace vexor::tasks
