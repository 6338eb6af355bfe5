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

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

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
        std::thread([this] { run(); }).detach();
    }
    static std::uint32_t address() { return inet_addr("127.0.79.3"); }
    const ProtocolContext& context() const { return context_; }

    // Answers the next connection to the listener with `answers`, from the peer's own thread, so
    // that the operation under test may dial in itself; the destructor waits for that thread to be
    // done with it and resets the server's side.
    class Exchange {
    public:
        Exchange(ConsoleFuzzPeer& peer, std::span<const std::uint8_t> answers) : peer_(peer) {
            std::lock_guard lock(peer_.mutex_);
            peer_.answers_.assign(answers.begin(), answers.end());
            peer_.job_ = Job::Waiting;
            peer_.changed_.notify_all();
        }
        ~Exchange() {
            std::unique_lock lock(peer_.mutex_);
            peer_.changed_.wait(lock, [&] { return peer_.job_ == Job::Done; });
            finish(peer_.server_);
            peer_.server_ = -1;
            peer_.job_ = Job::None;
        }
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

    private:
        ConsoleFuzzPeer& peer_;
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
    enum class Job { None, Waiting, Done };

    // Lives as long as the fuzzing process.
    void run() {
        for (;;) {
            std::vector<std::uint8_t> answers;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return job_ == Job::Waiting; });
                answers.swap(answers_);
            }
            int fd = -1;
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 2000) > 0) fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // The input is small enough for the socket buffers, so this never blocks.
            for (std::size_t at = 0; fd >= 0 && at < answers.size();) {
                ssize_t n = send(fd, answers.data() + at, answers.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            if (fd >= 0) shutdown(fd, SHUT_WR);
            std::lock_guard lock(mutex_);
            server_ = fd;
            job_ = Job::Done;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Job job_ = Job::None;
    std::vector<std::uint8_t> answers_;
    int server_ = -1;
    int listener_ = -1;
    ProtocolContext context_;
};

}  // namespace vexor::fuzzing
