// ostrel-cli: one command sent once or repeatedly to a controller, with the log rows of each run
// printed as the window's log view shows them.
//
// Exit status: 0 when every run got a reply that passed its check and was not refused, 1 when a
// run failed (or the link could not be opened), 2 for bad usage or a refused Send.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ostrel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ostrel::cli
