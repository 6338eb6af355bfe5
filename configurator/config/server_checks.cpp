/*
 * Answers checks on discovered servers before an operation: the firmware-update message for a
 * model, whether a record's loaded configuration puts a port in TCP Client or Pair Connection
 * (Master) mode, and whether two records report one address. Both list checks share
 * anyPairSharing, which compares each unordered pair once and applies an extra pair test.
 */
#include "configurator/config/server_checks.h"

#include <algorithm>

#include "configurator/config/families.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {

std::string firmwareNotice(const ServerRecord& record) {
    return "Your firmware could not support this function, please update your firmware to at "
           "least version " +
           versionText(minimumFirmware(record.model));
}

bool hasClientOrMasterPort(const ServerRecord& record) {
    if (!record.family) return false;
    // One mode byte per port is read from the operating-mode setting, and at most 16 ports are
    // examined whatever portCount says.
    std::vector<std::uint8_t> modes(kMaxSettingValue, 0);
    record.family->get(record.configRecord, kCodeOpMode, 0, modes);
    const std::size_t ports = std::min<std::size_t>(record.portCount, 16);
    for (std::size_t p = 0; p < ports; ++p)
        if (modes[p] == kModeTcpClient || modes[p] == kModePairMaster) return true;
    return false;
}

namespace {

template <typename Pair>
bool anyPairSharing(const std::vector<std::shared_ptr<ServerRecord>>& records, Pair pair) {
    // Pairs holding a null record are skipped, and the first matching pair ends the search, so
    // only a list with no match is scanned fully.
    for (std::size_t i = 0; i < records.size(); ++i)
        for (std::size_t j = i + 1; j < records.size(); ++j)
            if (records[i] && records[j] &&
                records[i]->reportedAddress == records[j]->reportedAddress &&
                pair(*records[i], *records[j]))
                return true;
    return false;
}

}  // namespace

bool clientOrMasterShareAddress(const std::vector<std::shared_ptr<ServerRecord>>& records) {
    return anyPairSharing(records, [](const ServerRecord& a, const ServerRecord& b) {
        return hasClientOrMasterPort(a) || hasClientOrMasterPort(b);
    });
}

bool reportedAddressShared(const std::vector<std::shared_ptr<ServerRecord>>& records) {
    return anyPairSharing(records, [](const ServerRecord&, const ServerRecord&) { return true; });
}

}  // namespace vexor::config
