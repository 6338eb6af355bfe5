// The port names that the tester's form offers, and how a form name maps onto a device.
//
// Error model: nothing fails; an unreadable directory or a failed port listing just contributes
// no names. Thread rules: none (no shared state).
#pragma once

#include <string>
#include <vector>

namespace ostrel {

// The machine's serial ports (libserialport's list and the /dev/serial/by-id links, sorted and
// without duplicates), followed by "COM1".."COM9".
std::vector<std::string> listSerialPorts();

// "COM1".."COM9" (any letter case) -> /dev/ttyS0../dev/ttyS8; a name starting with "/" is a
// device path and stays as it is; any other name maps to "" (no device), so a typed name can never
// reach a file relative to the working directory.
std::string serialDevicePath(const std::string& formName);

}  // namespace ostrel
