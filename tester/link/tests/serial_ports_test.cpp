/*
 * Checks the mapping of form names against a table of accepted and rejected names. It also checks
 * the port list's shape: a sorted, duplicate-free run of absolute paths followed by nine COM
 * names.
 */
#include "tester/link/serial_ports.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

TEST(SerialPorts, FormNamesMapToDevices) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM9", "/dev/ttyS8"},
        {"com3", "/dev/ttyS2"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"/dev/serial/by-id/usb-X-if00-port0", "/dev/serial/by-id/usb-X-if00-port0"},
        // Anything else reaches no device, and never a file relative to the working directory.
        {"COM0", ""},
        {"COM10", ""},
        {"COM", ""},
        {"ttyUSB0", ""},
        {"../dev/ttyS0", ""},
        {"", ""},
    };
    // The case name is streamed into each failure so that the failing entry can be identified.
    for (const auto& c : cases) EXPECT_EQ(serialDevicePath(c.name), c.path) << c.name;
}

TEST(SerialPorts, ListEndsWithComNamesAfterSortedMachinePorts) {
    const std::vector<std::string> ports = listSerialPorts();
    ASSERT_GE(ports.size(), 9u);
    // The last nine entries are the appended COM names, compared in their fixed order.
    const std::vector<std::string> com(ports.end() - 9, ports.end());
    EXPECT_EQ(com, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                             "COM8", "COM9"}));
    const std::vector<std::string> machine(ports.begin(), ports.end() - 9);
    EXPECT_TRUE(std::is_sorted(machine.begin(), machine.end()));
    EXPECT_EQ(std::adjacent_find(machine.begin(), machine.end()), machine.end());
    // Every machine port comes from libserialport or the by-id directory and so is an absolute
    // path, never a bare COM name.
    for (const std::string& port : machine) EXPECT_EQ(port.front(), '/') << port;
}

}  // namespace
}  // namespace ostrel
