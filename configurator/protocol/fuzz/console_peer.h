// A loopback console server for the fuzz targets: each exchange opens a real console connection
// to it; the server side writes the input's bytes as the answers (before the requests arrive, as a
// fast server would) and then ends its side, so that the operation under test reads exactly those
// bytes and then the end of the stream instead of waiting out its answer time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

#include "configurator/protocol/console.h"
#include "configurator/protocol/protocol_context.h"

namespace vexor::fuzzing {

class ConsoleFuzzPeer {
public:
    ConsoleFuzzPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = address();
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 8) != 0) {
            std::perror("fuzz console listener");
            std::abort();
        }
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        context_.settings.consolePort = ntohs(a.sin_port);
        context_.settings.answerWaitMs = 1000;
        context_.settings.transferStallMs = 1000;
        context_.settings.flashWaitMs = 1000;
        context_.settings.flashPollMs = 100;
        context_.settings.connectTimeoutMs = 1000;
    }
    int listener() const { return listener_; }
    static std::uint32_t address() { return inet_addr("127.0.79.3"); }
    const ProtocolContext& context() const { return context_; }

    // Answers the next connection to the listener with `answers` in a thread of its own, so that
    // the operation under test may dial in itself; join() returns the server's side of it.
    class Exchange {
    public:
        Exchange(int listener, std::span<const std::uint8_t> answers)
            : thread_([this, listener, answers] {
                  pollfd p{listener, POLLIN, 0};
                  if (poll(&p, 1, 2000) <= 0) return;  // the operation never dialled
                  fd_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                  if (fd_ < 0) return;
                  // The input is small enough for the socket buffers, so this never blocks.
                  std::size_t at = 0;
                  while (at < answers.size()) {
                      ssize_t n = send(fd_, answers.data() + at, answers.size() - at, MSG_NOSIGNAL);
                      if (n <= 0) break;
                      at += static_cast<std::size_t>(n);
                  }
                  shutdown(fd_, SHUT_WR);
              }) {}
        ~Exchange() {
            if (thread_.joinable()) thread_.join();
            finish(fd_);
        }

    private:
        int fd_ = -1;
        std::thread thread_;
    };

    // Resets the connection so that neither side keeps a TIME_WAIT entry: tens of thousands of
    // exchanges would otherwise use up the loopback's ephemeral ports.
    static void finish(int fd) {
        if (fd < 0) return;
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
    }

private:
    int listener_ = -1;
    ProtocolContext context_;
};

}  // namespace vexor::fuzzing
