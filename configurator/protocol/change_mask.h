// The change mask: the groups of settings that an edit, an import or a merge carries, one bit a
// group. Shared by the configuration layer (which sets the bits an imported file holds) and the
// console operations (which merge the selected groups).
#pragma once

#include <cstdint>

namespace vexor {

inline constexpr std::uint32_t kGroupName = 0x0001, kGroupIp = 0x0002, kGroupNetmask = 0x0004,
                               kGroupGateway = 0x0008, kGroupIpConfig = 0x0010,
                               kGroupOpMode = 0x0020, kGroupSerial = 0x0040, kGroupAccess = 0x0080,
                               kGroupPassword = 0x0100, kGroup81 = 0x1000, kGroup82 = 0x2000,
                               kGroup83 = 0x4000, kGroup84 = 0x8000;

}  // namespace vexor
