// The command line of ostrel-sim.
#pragma once

#include <string>

#include "sim/controller/controller.h"
#include "sim/controller/faults.h"

namespace ostrelsim {

enum class Parity { ByType, None, Even };

struct ServerOptions {
    bool tcp = true;
    std::string tcpHost = "127.0.0.1";
    int tcpPort = 9999;  // 0: an ephemeral port, reported on stdout
    bool allowAnyAddress = false;
    int maxClients = 16;  // 1 serves one connection at a time; later ones wait in the backlog
    std::string serialDevice;
    bool pty = false;
    int baud = 9600;
    Parity parity = Parity::ByType;  // even for Modbus, none otherwise
    int frameGapMs = 50;
    bool verbose = false;
};

struct Options {
    ControllerConfig controller;
    ServerOptions server;
    FaultOptions faults;
};

enum class ParseResult { Run, Help, Error };

// Fills `options` from the arguments; on Error, `error` says what is wrong.
ParseResult parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

const char* usageText();

}  // namespace ostrelsim
