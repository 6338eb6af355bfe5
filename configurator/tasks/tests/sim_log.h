// vexor-sim's --verbose log kept in a file: what each server answered, so that a test can count
// the logins (answers 0x00) and the writes (answers 0x09) that a server saw.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vexor::testing {

// The wrapper that runs vexor-sim (the next argument, then its own) through the shell with
// --verbose, its standard error appended to `log`; none without a log.
inline std::vector<std::string> loggingShell(const std::string& log) {
    if (log.empty()) return {};
    return {"/bin/sh", "-c", "exec \"$0\" \"$@\" --verbose 2>>'" + log + "'"};
}

// How many console answers with this code the server at `address` has sent so far.
inline int consoleAnswers(const std::string& log, const std::string& address, int code) {
    char prefix[80];
    std::snprintf(prefix, sizeof prefix, "vexor-sim: %s: console answer 0x%02X,", address.c_str(),
                  code);
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

}  // namespace vexor::testing
