// Checks on server records that both front ends make before they touch a server: the firmware
// notice for a model and firmware without a family row, and the same-address caution for ports
// in TCP Client or Pair Connection (Master) mode. Pure functions; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "configurator/protocol/server_record.h"

namespace vexor::config {

// "Your firmware could not support this function, please update your firmware to at least
// version %s" with the model's lowest firmware (minimumFirmware).
std::string firmwareNotice(const ServerRecord& record);

// A port of the loaded configuration is in TCP Client or Pair Connection (Master) mode; false
// when the record has no bound family.
bool hasClientOrMasterPort(const ServerRecord& record);

// Two of the records report the same address and at least one of the two has a port in TCP
// Client or Pair Connection (Master) mode.
bool clientOrMasterShareAddress(const std::vector<std::shared_ptr<ServerRecord>>& records);

// Two of the records report the same address.
bool reportedAddressShared(const std::vector<std::shared_ptr<ServerRecord>>& records);

}  // namespace vexor::config
