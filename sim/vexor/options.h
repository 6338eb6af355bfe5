// The command line of vexor-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/vexor/device.h"

namespace vexorsim {

inline constexpr std::size_t kMaxServers = 1024;

struct Options {
    std::vector<ServerSettings> servers;  // completed: every key has a value
    bool verbose = false;
    bool bindAny = false;
    // With --bind-any: broadcasts are answered only when they came in on this link. Macvlans
    // carrying the servers' MACs see a copy of every broadcast that reaches their parent.
    std::string broadcastLink;
    // --list: print the server lines that "ready" would be followed by, and exit.
    bool list = false;
    std::uint16_t udpPort = 1029;
    std::uint16_t tcpPort = 4000;
    int restartMs = 1000;
    bool help = false;
    // --make-image OUT: write a valid firmware image and exit.
    std::optional<std::string> makeImage;
    std::uint16_t imageModel = 0x311;
    std::uint32_t imageVersion = 0x02040000;
    std::size_t imageSize = 65536;
};

// Parses argv; returns an empty string on success, else the reason the command line is wrong.
std::string parseOptions(int argc, const char* const* argv, Options& options);
// Parses one --server value, "ADDR[,KEY=VALUE]...", into settings (not yet completed).
std::string parseServer(const std::string& text, ServerSettings& settings);
const char* usageText();

}  // namespace vexorsim
