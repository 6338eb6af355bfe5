// Where vxcfg takes a server password from: a file named by --password-file, else the
// environment variable VXCFG_PASSWORD, else a prompt without echo when standard input is a
// terminal. Never from a command-line argument, and never printed (a character the servers cannot
// hold is named when the password is refused for it). Typed as UTF-8, held as the servers hold it:
// Windows-1252 bytes (device_text.h).
#pragma once

#include <optional>
#include <string>

namespace vexor::cli {

inline constexpr const char* kPasswordVariable = "VXCFG_PASSWORD";

struct PasswordResult {
    std::optional<std::string> password;  // nullopt: none available
    std::string error;                    // set when the given source could not be used
    std::string warning;                  // set when the password file is not private
};

// Takes VXCFG_PASSWORD out of the environment and holds it for the run (a later call without the
// variable gives the held value). run() calls it first thing, before any helper program could
// inherit the variable.
const std::optional<std::string>& takePasswordVariable();

// `file` is the --password-file value, if any; `prompt` allows asking on the terminal.
PasswordResult obtainPassword(const std::optional<std::string>& file, bool prompt);

}  // namespace vexor::cli
