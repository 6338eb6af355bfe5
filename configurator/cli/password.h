// Where vxcfg takes a server password from: a file named by --password-file, else the
// environment variable VXCFG_PASSWORD, else a prompt without echo when standard input is a
// terminal. Never from a command-line argument, and never printed (a character the servers cannot
// hold is named when the password is refused for it). Typed as UTF-8, held as the servers hold it:
// Windows-1252 bytes (device_text.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexor::cli {

inline constexpr const char* kPasswordVariable = "VXCFG_PASSWORD";

struct PasswordResult {
    std::optional<std::string> password;  // nullopt: none available
    std::string error;                    // set when the given source could not be used
    std::string warning;                  // set when the password file is not private
};

// A secret held for a run without its text anywhere in memory: it is kept XORed with a random pad
// of its length in another allocation, so that neither a look at the process's memory nor a core
// dump shows it. Both are wiped when it changes or goes.
class MaskedSecret {
public:
    MaskedSecret() = default;
    ~MaskedSecret() { clear(); }
    MaskedSecret(const MaskedSecret&) = delete;
    MaskedSecret& operator=(const MaskedSecret&) = delete;

    void assign(std::string_view plain);
    void clear();
    std::size_t size() const { return masked_.size(); }
    // Writes the text into `out`, cut to its size; returns the count written. The caller wipes
    // `out` after use.
    std::size_t reveal(std::span<char> out) const;

private:
    std::vector<unsigned char> masked_, pad_;
};

// Takes VXCFG_PASSWORD out of the environment and holds it, masked, for the run (a later call
// without the variable gives the held value; null: none). run() calls it first thing, before any
// helper program could inherit the variable.
const MaskedSecret* takePasswordVariable();

// `file` is the --password-file value, if any; `prompt` allows asking on the terminal.
PasswordResult obtainPassword(const std::optional<std::string>& file, bool prompt);

}  // namespace vexor::cli
