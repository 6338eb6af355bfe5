// The command line of vxcfg.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexor::cli {

enum class Command { Search, Show, Export, Import, Unlock, Upgrade, Help };

struct Options {
    Command command = Command::Help;
    std::vector<std::uint32_t> addresses;           // --ip, network order, duplicates dropped
    std::vector<std::array<std::uint8_t, 6>> macs;  // --mac, duplicates dropped
    std::optional<std::string> file;
    std::optional<std::string> passwordFile;
    bool json = false;
    bool dryRun = false;

    // Not in the usage text: for tests and odd networks.
    std::optional<std::uint16_t> udpPort;  // --udp-port (1029)
    std::optional<std::uint16_t> tcpPort;  // --tcp-port (4000)
    std::optional<int> searchMs;           // --search-ms: a search round (1000)
    std::optional<int> answerMs;           // --answer-ms: console answer wait (5000)
    std::optional<int> connectMs;          // --connect-ms: console connect limit
    std::optional<int> flashWaitMs;        // --flash-wait-ms: firmware final answer (30000)
    std::optional<int> restartWaitMs;      // --restart-wait-ms: server back after upgrade (60000)
};

// Parses the arguments behind the program name; "" on success, else what is wrong.
std::string parseOptions(const std::vector<std::string>& args, Options& options);

const char* usageText();

}  // namespace vexor::cli
