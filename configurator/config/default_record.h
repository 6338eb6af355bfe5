// A plausible configuration record for a model, built through the family's set: what a server
// fresh from the factory might hold. The simulator serves it and tests start from it.
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "configurator/protocol/server_record.h"

namespace vexor::config {

struct DefaultRecordOptions {
    std::uint32_t address = 0xC0A87FFE;  // 192.168.127.254; network order as a number
    std::uint32_t netmask = 0xFFFFFF00;
    std::uint32_t gateway = kNoAddress;  // not set
    const char* name = "Vexor";
    const char* password = "";          // none
    std::uint8_t ipConfig = 0;          // static
    std::uint16_t firstTcpPort = 4001;  // port p listens on firstTcpPort + p
};

// The record bytes, sized to the family's layout: every port slot in TCP Server mode on its own
// TCP port, 9600 baud 8N1 without flow control, UART FIFO on, TCP alive check 7 minutes,
// delimiters off, no destinations, an empty access table, SNMP community "public" where the
// layout has one. Bytes that no setting reaches are 0. Empty when no family row fits.
std::vector<std::uint8_t> makeDefaultRecord(std::uint16_t model, std::uint32_t firmware,
                                            const DefaultRecordOptions& options = {});

}  // namespace vexor::config
