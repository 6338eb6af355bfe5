// The simulator's one loop: a TCP listener and its connections and/or one serial line (a device
// or a pseudo-terminal the server creates), all served from one ppoll loop without threads.
//
// Replies go out in one write (TCP_NODELAY on TCP) so that a reader sees each in one receive;
// faults that delay or split a reply are timers in the same loop, so other connections are not
// held up by them.
#pragma once

#include <poll.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/controller/controller.h"
#include "sim/controller/faults.h"
#include "sim/controller/framing.h"
#include "sim/controller/modbus_slave.h"
#include "sim/controller/options.h"

namespace ostrelsim {

class Server {
public:
    using Clock = std::chrono::steady_clock;

    explicit Server(const Options& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listener and the serial line and prints "tcp ADDR:PORT" and "pty PATH" on `out`.
    // False when one of them cannot be opened; the reason is on stderr.
    bool open(std::FILE* out);

    // Serves until `stop` becomes non-zero. Signals in `waitMask` are unblocked only while the
    // loop waits, so a stop request is never lost between a check and the wait.
    void run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask);

private:
    struct Pending {
        Clock::time_point due;
        bool close;
        std::vector<std::uint8_t> bytes;
    };
    struct Connection {
        Connection(int fd, bool serial, unsigned number, Framing framing, Clock::duration gap,
                   int softwareType)
            : fd(fd), serial(serial), number(number), reader(framing, gap, softwareType) {}
        int fd;
        bool serial;
        unsigned number;
        FrameReader reader;
        std::vector<std::uint8_t> outbox;  // what a full socket or line did not take yet
        std::size_t outPos = 0;
        std::deque<Pending> pending;  // delayed, split or closing answers, in order
        bool peerClosed = false;      // answer what was asked, then close
        bool dead = false;
    };

    bool openListener(std::FILE* out);
    bool openSerial(std::FILE* out);
    bool openSerialDevice();
    void closeSerial();
    void acceptClients();
    void readFrom(Connection& c, short revents, Clock::time_point now);
    void processFrames(Connection& c, Clock::time_point now);
    void handleFrame(Connection& c, Clock::time_point now);
    bool applyFaults(Connection& c);
    void deliver(Connection& c, bool faulty, Clock::time_point now);
    void write(Connection& c, std::span<const std::uint8_t> bytes);
    void flush(Connection& c);
    void runPending(Connection& c, Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    std::size_t tcpCount() const;
    void trace(const Connection& c, const char* what, std::span<const std::uint8_t> bytes) const;

    Options options_;
    Controller controller_;
    ModbusSlave modbus_;
    FaultSelector selector_;
    bool modbusMode_;

    int listener_ = -1;
    int ptySlave_ = -1;  // held open so that the master never sees a hang-up
    std::string serialPath_;
    termios savedTermios_{};
    bool restoreTermios_ = false;
    std::optional<Clock::time_point> serialRetry_;

    std::vector<std::unique_ptr<Connection>> connections_;
    unsigned nextNumber_ = 1;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> reply_;
    unsigned long requests_ = 0;  // frames for this controller
    unsigned long faulted_ = 0;   // of those, the ones the faults were applied to
    std::vector<pollfd> pollFds_;
    std::vector<Connection*> pollOwners_;
};

}  // namespace ostrelsim
