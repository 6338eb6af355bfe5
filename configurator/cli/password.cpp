#include "configurator/cli/password.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "configurator/cli/text.h"
#include "configurator/config/device_text.h"
#include "configurator/config/safe_files.h"
#include "configurator/protocol/server_record.h"

namespace vexor::cli {
namespace {

// The terminal settings to put back if a signal ends the prompt.
termios g_saved{};
volatile sig_atomic_t g_echoOff = 0;

void restoreAndRaise(int signal) {
    if (g_echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// The first line without its line ending.
std::string firstLine(std::string text) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        std::string line = text.substr(0, end);
        config::wipeText(text);
        return line;
    }
    return text;
}

// The typed (UTF-8) password as the servers hold it: Windows-1252, at most 16 characters. A
// character they cannot hold is refused rather than sent as something else, which would fail the
// login or, set on a server, lock the user out.
PasswordResult checked(std::string password, const char* source) {
    PasswordResult r;
    config::EncodedText encoded = config::encodeDeviceText(password);
    config::wipeText(password);
    const std::string from = std::string("the password from ") + source;
    if (encoded.notUtf8) {
        r.error = from + " is not UTF-8 text (after character " +
                  std::to_string(encoded.bytes.size()) + ")";
    } else if (encoded.refused) {
        // By its place only: an error message must not show any of the secret.
        r.error = from + " holds a character the servers cannot store (character " +
                  std::to_string(encoded.bytes.size() + 1) + "; Windows-1252 characters only)";
    } else if (!config::fitsDeviceField(encoded, kPasswordSize)) {
        r.error = from + " is longer than 16 characters";
    } else {
        r.password = std::move(encoded.bytes);
    }
    config::wipeText(encoded.bytes);  // a short text stays in the moved-from object's own buffer
    return r;
}

std::optional<std::string> prompt() {
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    struct sigaction old[2]{};
    if (terminal) {
        g_saved = saved;
        struct sigaction sa {};
        sa.sa_handler = restoreAndRaise;
        sigaction(SIGINT, &sa, &old[0]);
        sigaction(SIGTERM, &sa, &old[1]);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        g_echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    // Asked only once the echo is off: what is typed from now on stays on the terminal.
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    // Reserved ahead, so that growing never leaves a copy in freed memory.
    std::string line;
    line.reserve(256);
    bool ok = false;
    char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            ok = true;
            break;
        }
        if (line.size() < line.capacity()) line += c;
    }
    explicit_bzero(&c, sizeof c);
    if (terminal) {
        if (g_echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        g_echoOff = 0;
        sigaction(SIGINT, &old[0], nullptr);
        sigaction(SIGTERM, &old[1], nullptr);
    }
    std::fputs("\n", stderr);
    if (!ok && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

void MaskedSecret::assign(std::string_view plain) {
    clear();
    masked_.resize(plain.size());
    pad_.resize(plain.size());
    std::size_t filled = 0;
    while (filled < pad_.size()) {
        const ssize_t n = getrandom(pad_.data() + filled, pad_.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled < pad_.size()) {
        std::random_device random;
        for (; filled < pad_.size(); ++filled) pad_[filled] = static_cast<unsigned char>(random());
    }
    for (std::size_t i = 0; i < plain.size(); ++i)
        masked_[i] = static_cast<unsigned char>(plain[i]) ^ pad_[i];
}

void MaskedSecret::clear() {
    if (!masked_.empty()) {
        explicit_bzero(masked_.data(), masked_.size());
        explicit_bzero(pad_.data(), pad_.size());
    }
    masked_.clear();
    pad_.clear();
}

std::size_t MaskedSecret::reveal(std::span<char> out) const {
    const std::size_t n = std::min(out.size(), masked_.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(masked_[i] ^ pad_[i]);
    return n;
}

const MaskedSecret* takePasswordVariable() {
    // Held for the run, masked, and wiped at exit; the environment keeps no copy, so neither a
    // helper program started later nor /proc/PID/environ shows it.
    static MaskedSecret held;
    static bool holding = false;
    if (char* env = std::getenv(kPasswordVariable)) {
        const std::size_t length = std::strlen(env);
        held.assign({env, length});
        holding = true;
        explicit_bzero(env, length);
        unsetenv(kPasswordVariable);
    }
    return holding ? &held : nullptr;
}

PasswordResult obtainPassword(const std::optional<std::string>& file, bool allowPrompt) {
    if (file) {
        PasswordResult r;
        // read(2) straight into a buffer of fixed size: no stdio buffer or grown string is left
        // behind with the password in it.
        const int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            r.error = *file + ": " + std::strerror(errno);
            return r;
        }
        struct stat st {};
        if (fstat(fd, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
            r.warning = *file + " is readable by other users: make it private (chmod 600)";
        constexpr std::size_t kMaxFile = 4096;
        std::string text;
        text.reserve(kMaxFile);
        char buffer[256];
        while (text.size() < kMaxFile) {
            const ssize_t n = read(fd, buffer, std::min(sizeof buffer, kMaxFile - text.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        explicit_bzero(buffer, sizeof buffer);
        close(fd);
        PasswordResult read = checked(firstLine(std::move(text)), "the password file");
        read.warning = std::move(r.warning);
        return read;
    }
    if (const MaskedSecret* variable = takePasswordVariable()) {
        std::string plain(variable->size(), '\0');
        variable->reveal(plain);
        PasswordResult r = checked(plain, kPasswordVariable);
        config::wipeText(plain);
        return r;
    }
    if (allowPrompt && isatty(STDIN_FILENO)) {
        if (auto typed = prompt()) return checked(std::move(*typed), "the prompt");
    }
    return {};
}

}  // namespace vexor::cli
