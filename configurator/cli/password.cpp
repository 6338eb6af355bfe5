#include "configurator/cli/password.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        wipeString(text);
        return line;
    }
    return text;
}

PasswordResult checked(std::string password, const char* source) {
    PasswordResult r;
    if (password.size() > kPasswordSize) {
        wipeString(password);
        r.error = std::string("the password from ") + source + " is longer than 16 characters";
        return r;
    }
    r.password = std::move(password);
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
    std::string line;
    bool ok = false;
    for (;;) {
        char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            ok = true;
            break;
        }
        line += c;
    }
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

void wipeString(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

PasswordResult obtainPassword(const std::optional<std::string>& file, bool allowPrompt) {
    if (file) {
        std::FILE* f = std::fopen(file->c_str(), "r");
        if (!f) {
            PasswordResult r;
            r.error = *file + ": " + std::strerror(errno);
            return r;
        }
        std::string text;
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 4096)
            text.append(buffer, n);
        explicit_bzero(buffer, sizeof buffer);
        std::fclose(f);
        return checked(firstLine(std::move(text)), "the password file");
    }
    if (const char* env = std::getenv(kPasswordVariable)) return checked(env, kPasswordVariable);
    if (allowPrompt && isatty(STDIN_FILENO)) {
        if (auto typed = prompt()) return checked(std::move(*typed), "the prompt");
    }
    return {};
}

}  // namespace vexor::cli
