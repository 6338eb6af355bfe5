/*
 * Serves Ostrel or Modbus requests from one ppoll loop, over TCP connections and a serial line (a
 * device, or the master side of a pty it creates). Each Connection's reader turns bytes into
 * frames. `handleFrame` sends each frame to Controller or ModbusSlave, counts it, asks the
 * selector whether to fault it, lets `applyFaults` reshape the reply, and hands it to `deliver`.
 * `deliver` either writes now or queues timed Pending entries. A write that does not finish leaves
 * its remainder in an outbox that POLLOUT drains, and pending entries wait until the outbox is
 * empty, so bytes leave in order. Dead connections are removed at the end of each pass, and a
 * serial device that hangs up is reopened on a timer.
 */
#include "sim/controller/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/controller/catalogue.h"
#include "sim/controller/checks.h"

namespace ostrelsim {
namespace {

// This is the wait before reopening a serial device that hung up, and again after each failed
// reopen.
constexpr std::chrono::seconds kSerialRetry{1};

// Any rate not listed, including 9600 itself, maps to B9600. parseOptions lets only kBauds
// through.
speed_t speedOf(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

// Raw 8-bit line, one stop bit, no flow control; reads return at once (the loop polls).
void makeRaw(termios& t, speed_t speed, bool evenParity) {
    // cfmakeraw turns off echo, line editing and character translation. The following lines force
    // 8 data bits, one stop bit and no RTS/CTS; CLOCAL ignores modem lines and CREAD enables the
    // receiver. VMIN and VTIME of 0 make read return 0 at once on an empty line, which readFrom
    // relies on.
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (evenParity) t.c_cflag |= PARENB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
}

// Appends the CRC low byte first; for example, 0x1234 appends 0x34 then 0x12.
void putRtuCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

}  // namespace

// The initializers read options_ and controller_, so those members must stay declared before the
// members that use them.
Server::Server(const Options& options)
    : options_(options),
      controller_(options_.controller),
      modbus_(controller_.displayLine(1), controller_.displayLine(2)),
      selector_(options_.faults),
      modbusMode_(options_.controller.softwareType == kModbusType) {
    // Frames and replies reuse these buffers, so typical requests cause no reallocation.
    frame_.reserve(512);
    reply_.reserve(512);
}

Server::~Server() {
    // With --verbose, the counts a soak compares with the client's statistics.
    if (options_.server.verbose)
        std::fprintf(stderr, "counts requests %lu faulted %lu\n", requests_, faulted_);
    // Serial descriptors are skipped here because closeSerial restores their termios settings and
    // closes them.
    for (auto& c : connections_) {
        if (!c->serial) ::close(c->fd);
    }
    closeSerial();
    if (listener_ >= 0) ::close(listener_);
}

// TCP is opened first, then the serial side. On failure it returns false, and whatever was already
// opened is closed by the destructor.
bool Server::open(std::FILE* out) {
    if (options_.server.tcp && !openListener(out)) return false;
    if ((options_.server.pty || !options_.server.serialDevice.empty()) && !openSerial(out)) {
        return false;
    }
    return true;
}

bool Server::openListener(std::FILE* out) {
    // Non-blocking, so acceptClients can loop until accept4 reports an empty queue.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        std::fprintf(stderr, "ostrel-sim: socket: %s\n", std::strerror(errno));
        return false;
    }
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // parseOptions has already checked that the host is an IPv4 address, so this inet_pton result
    // is not tested.
    addr.sin_port = htons(static_cast<std::uint16_t>(options_.server.tcpPort));
    ::inet_pton(AF_INET, options_.server.tcpHost.c_str(), &addr.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
        std::fprintf(stderr, "ostrel-sim: cannot listen on %s:%d: %s\n",
                     options_.server.tcpHost.c_str(), options_.server.tcpPort,
                     std::strerror(errno));
        return false;
    }
    // Reads back the bound port, which is the only way to learn it when --tcp-port is 0.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Flushed at once, so a process that reads stdout sees the address before any request.
    std::fprintf(out, "tcp %s:%u\n", options_.server.tcpHost.c_str(), ntohs(addr.sin_port));
    std::fflush(out);
    return true;
}

bool Server::openSerial(std::FILE* out) {
    if (!options_.server.pty) {
        serialPath_ = options_.server.serialDevice;
        if (!openSerialDevice()) {
            std::fprintf(stderr, "ostrel-sim: cannot open %s: %s\n", serialPath_.c_str(),
                         std::strerror(errno));
            return false;
        }
        return true;
    }
    // The master end becomes the served connection. The slave descriptor kept in ptySlave_ stays
    // open for the server's lifetime, so the master is not seen as hung up while no peer has the
    // slave open.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "ostrel-sim: cannot create a pseudo-terminal: %s\n",
                     std::strerror(errno));
        if (master >= 0) ::close(master);
        return false;
    }
    const char* name = ::ptsname(master);
    ptySlave_ = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (ptySlave_ < 0) {
        std::fprintf(stderr, "ostrel-sim: cannot open the pseudo-terminal: %s\n",
                     std::strerror(errno));
        ::close(master);
        return false;
    }
    // Raw from the start: a canonical, echoing line would mangle and echo the first requests
    // of a peer that writes before it sets its own modes.
    termios t{};
    ::tcgetattr(ptySlave_, &t);
    makeRaw(t, speedOf(options_.server.baud), false);
    ::tcsetattr(ptySlave_, TCSANOW, &t);
    serialPath_ = name;
    // Serial connections always carry number 0. Modbus on a serial line uses RTU framing.
    connections_.push_back(std::make_unique<Connection>(
        master, true, 0, modbusMode_ ? Framing::ModbusRtu : Framing::Ostrel,
        std::chrono::milliseconds(options_.server.frameGapMs), options_.controller.softwareType));
    std::fprintf(out, "pty %s\n", serialPath_.c_str());
    std::fflush(out);
    return true;
}

bool Server::openSerialDevice() {
    // Opened non-blocking, so a line whose modem signals are down does not block the open.
    const int fd = ::open(serialPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        // errno is saved across close, so the caller's strerror still reports the tcgetattr
        // failure.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // The modes are saved before makeRaw, so closeSerial can put the device back as it found it.
    // The pty path never sets restoreTermios_.
    savedTermios_ = t;
    restoreTermios_ = true;
    // Even parity is used when --parity even is given, or when the parity is left to the type and
    // the type is Modbus.
    const bool even = options_.server.parity == Parity::Even ||
                      (options_.server.parity == Parity::ByType && modbusMode_);
    makeRaw(t, speedOf(options_.server.baud), even);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIOFLUSH);
    connections_.push_back(std::make_unique<Connection>(
        fd, true, 0, modbusMode_ ? Framing::ModbusRtu : Framing::Ostrel,
        std::chrono::milliseconds(options_.server.frameGapMs), options_.controller.softwareType));
    return true;
}

// Erasing from connections_ invalidates iterators into it, so run restarts its scan after this
// call.
void Server::closeSerial() {
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [](const auto& c) { return c->serial; });
    if (it != connections_.end()) {
        if (restoreTermios_) ::tcsetattr((*it)->fd, TCSANOW, &savedTermios_);
        ::close((*it)->fd);
        connections_.erase(it);
    }
    restoreTermios_ = false;
    if (ptySlave_ >= 0) {
        ::close(ptySlave_);
        ptySlave_ = -1;
    }
}

// Counts every non-serial connection. The total caps accepts and decides whether the listener is
// polled.
std::size_t Server::tcpCount() const {
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                  [](const auto& c) { return !c->serial; }));
}

// Accepts until the cap is reached or accept4 fails, typically with EAGAIN once the queue is
// empty. TCP_NODELAY sends small replies and split parts at once instead of holding them back.
void Server::acceptClients() {
    while (tcpCount() < static_cast<std::size_t>(options_.server.maxClients)) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connections_.push_back(std::make_unique<Connection>(
            fd, false, nextNumber_++, modbusMode_ ? Framing::ModbusTcp : Framing::Ostrel,
            std::chrono::milliseconds(options_.server.frameGapMs),
            options_.controller.softwareType));
        if (options_.server.verbose) {
            std::fprintf(stderr, "tcp#%u connected\n", connections_.back()->number);
        }
    }
}

void Server::trace(const Connection& c, const char* what,
                   std::span<const std::uint8_t> bytes) const {
    if (!options_.server.verbose) return;
    char label[32];
    if (c.serial) {
        std::snprintf(label, sizeof label, "serial");
    } else {
        std::snprintf(label, sizeof label, "tcp#%u", c.number);
    }
    std::fprintf(stderr, "%s %s", label, what);
    for (std::uint8_t b : bytes) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
}

// Every chunk read in this call is stamped with the same `now`, which the reader uses for
// frame-gap timing.
void Server::readFrom(Connection& c, short revents, Clock::time_point now) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n =
            c.serial ? ::read(c.fd, buffer, sizeof buffer) : ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c.reader.append(std::span(buffer, static_cast<std::size_t>(n)), now);
            // A short read drained the queue: spare the extra call that would say so.
            if (static_cast<std::size_t>(n) < sizeof buffer) return;
            continue;
        }
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        const bool nothingMore = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (c.serial) {
            // A raw tty with VMIN=0 reads 0 when it is merely empty; only the hang-up flag (or
            // an error) says that the line is gone.
            if ((n < 0 && !nothingMore) || (revents & POLLHUP)) c.dead = true;
        } else if (n == 0) {
            // The peer closed its side. Reading stops, but queued replies still go out; run
            // retires the connection once nothing is left to send.
            c.peerClosed = true;
        } else if (!nothingMore) {
            c.dead = true;  // reset
        }
        return;
    }
}

// Keeps pulling after a dropped frame or a handled frame, so all complete frames in the buffer are
// served in one pass. It stops when no frame is ready or the connection has died.
void Server::processFrames(Connection& c, Clock::time_point now) {
    while (!c.dead) {
        switch (c.reader.next(now, frame_)) {
            case Pull::None:
                return;
            case Pull::Dropped:
                trace(c, "dropped", frame_);
                break;
            case Pull::Broken:
                trace(c, "bad MBAP header, closing", frame_);
                c.dead = true;
                return;
            case Pull::Frame:
                handleFrame(c, now);
                break;
        }
    }
}

void Server::handleFrame(Connection& c, Clock::time_point now) {
    const std::uint8_t id = options_.controller.deviceId;
    int packet = 0;
    reply_.clear();
    switch (c.reader.framing()) {
        case Framing::Ostrel:
            // The first byte is the device id. Frames for other devices are ignored and not
            // counted in requests_.
            if (frame_[0] != id) {
                trace(c, "rx (other device)", frame_);
                return;
            }
            trace(c, "rx", frame_);
            // Only Ostrel frames carry a packet number; Modbus requests reach the selector with 0.
            packet = Controller::packetNumber(frame_);
            controller_.answer(frame_, reply_);
            break;
        case Framing::ModbusRtu: {
            // Address 0 is a broadcast: writes are carried out and never answered.
            const std::uint8_t address = frame_[0];
            if (address != id && address != 0) {
                trace(c, "rx (other device)", frame_);
                return;
            }
            trace(c, "rx", frame_);
            reply_.push_back(address);
            // The PDU lies between the address byte and the two CRC bytes; for example, an 8-byte
            // frame gives a 5-byte PDU at offset 1.
            const auto pdu = std::span(frame_).subspan(1, frame_.size() - 3);
            // False means a broadcast (or an empty PDU). Nothing is sent, and the request is not
            // counted.
            if (!modbus_.answer(pdu, address == 0, reply_)) return;
            putRtuCrc(reply_);
            break;
        }
        case Framing::ModbusTcp: {
            // Byte 6 is the MBAP unit id, after the transaction id, protocol id and length.
            if (frame_[6] != id) {
                trace(c, "rx (other unit)", frame_);
                return;
            }
            trace(c, "rx", frame_);
            // The reply reuses the 7-byte request header, so the transaction and protocol ids are
            // echoed.
            reply_.assign(frame_.begin(), frame_.begin() + 7);
            if (!modbus_.answer(std::span(frame_).subspan(7), false, reply_)) return;
            // The MBAP length counts the unit id plus the PDU, that is, every byte after byte 5.
            // For example, reading two registers gives a 6-byte PDU and a 13-byte reply, so the
            // length is 7.
            const std::size_t length = reply_.size() - 6;
            reply_[4] = static_cast<std::uint8_t>(length >> 8);
            reply_[5] = static_cast<std::uint8_t>(length);
            break;
        }
    }
    ++requests_;
    // When the selector picks this request, applyFaults may reshape the reply or suppress it, and
    // deliver may delay, split or replace it with a close.
    const bool faulty = selector_.select(packet);
    if (faulty) ++faulted_;
    if (faulty && !applyFaults(c)) {
        trace(c, "no answer (fault)", {});
        return;
    }
    deliver(c, faulty, now);
}

bool Server::applyFaults(Connection& c) {
    const FaultOptions& f = options_.faults;
    // --no-answer overrides every other fault.
    if (f.noAnswer) return false;
    const Framing framing = c.reader.framing();
    if (f.nak || f.shortReply) {
        if (framing == Framing::Ostrel) {
            if (f.nak) {
                controller_.refuse(reply_);
            } else {
                // The short Ostrel reply keeps the device id and reply code, then appends a
                // checksum of those two bytes.
                reply_.resize(2);
                reply_.push_back(checksum(reply_));
            }
        } else {
            // Modbus: exception 04 (server device failure), or the bare function code.
            const std::size_t head = framing == Framing::ModbusTcp ? 7 : 1;
            const std::uint8_t function = reply_[head];
            reply_.resize(head);
            reply_.push_back(f.nak ? static_cast<std::uint8_t>(function | 0x80) : function);
            if (f.nak) reply_.push_back(0x04);
            if (framing == Framing::ModbusRtu) {
                putRtuCrc(reply_);
            } else {
                // For example, a Modbus TCP nak is 7+2 = 9 bytes, so the length is 3. The high
                // byte is 0 because such replies are that small.
                reply_[4] = 0;
                reply_[5] = static_cast<std::uint8_t>(reply_.size() - 6);
            }
        }
    }
    // This runs after nak or short, so it spoils the check of the reply that is actually sent.
    if (f.badCheck) {
        switch (framing) {
            case Framing::Ostrel:
                reply_.back() ^= 0xFF;
                break;
            case Framing::ModbusRtu:
                // Flips the CRC low byte, which sits second to last.
                reply_[reply_.size() - 2] ^= 0xFF;
                break;
            case Framing::ModbusTcp:
                // Modbus TCP has no check value: the header claims one byte more than follows.
                reply_[5] = static_cast<std::uint8_t>(reply_[5] + 1);
                // Carries into the high byte when the low byte wraps from 0xFF to 0.
                if (reply_[5] == 0) reply_[4] = static_cast<std::uint8_t>(reply_[4] + 1);
                break;
        }
    }
    // On TCP, --close is carried out by deliver as a timed close entry.
    if (f.close && c.serial) return false;  // a serial line cannot be closed on the peer
    return true;
}

void Server::deliver(Connection& c, bool faulty, Clock::time_point now) {
    const FaultOptions& f = options_.faults;
    // Only delay, split and close need the queue. An unfaulted reply, or one faulted only in
    // content, goes out at once.
    const bool timed = faulty && (f.delayMs > 0 || f.split || f.close);
    if (!timed) {
        trace(c, "tx", reply_);
        // If earlier timed entries are still queued, this reply goes behind them with a due time
        // of now, so replies keep their order.
        if (c.pending.empty()) {
            write(c, reply_);
        } else {
            c.pending.push_back({now, false, reply_});
        }
        return;
    }
    const Clock::time_point due = now + std::chrono::milliseconds(f.delayMs);
    if (f.close) {
        // A close entry carries no bytes; the reply is discarded.
        c.pending.push_back({due, true, {}});
    } else if (f.split) {
        // The first part is half the reply rounded down, but at least one byte. For example, 7
        // bytes split as 3 then 4, with the second part due splitGapMs later.
        const auto half = static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, reply_.size() / 2));
        c.pending.push_back({due, false, {reply_.begin(), reply_.begin() + half}});
        c.pending.push_back({due + std::chrono::milliseconds(f.splitGapMs),
                             false,
                             {reply_.begin() + half, reply_.end()}});
    } else {
        c.pending.push_back({due, false, reply_});
    }
}

// While an earlier remainder is unsent, new bytes are appended behind it to keep the order.
// MSG_NOSIGNAL keeps a vanished TCP peer from raising SIGPIPE.
void Server::write(Connection& c, std::span<const std::uint8_t> bytes) {
    if (c.dead || bytes.empty()) return;
    if (c.outPos < c.outbox.size()) {
        c.outbox.insert(c.outbox.end(), bytes.begin(), bytes.end());
        return;
    }
    ssize_t n = c.serial ? ::write(c.fd, bytes.data(), bytes.size())
                         : ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.dead = true;
            return;
        }
        // EAGAIN, EWOULDBLOCK and EINTR count as nothing written, so every byte goes to the
        // outbox.
        n = 0;
    }
    // The outbox holds only the unsent tail. When all bytes were written it is empty, which makes
    // outPos >= size true.
    c.outbox.assign(bytes.begin() + n, bytes.end());
    c.outPos = 0;
}

// Called on POLLOUT. It drains from outPos until done, or stops at a would-block and leaves the
// rest for the next POLLOUT.
void Server::flush(Connection& c) {
    while (!c.dead && c.outPos < c.outbox.size()) {
        const std::size_t left = c.outbox.size() - c.outPos;
        const ssize_t n = c.serial ? ::write(c.fd, c.outbox.data() + c.outPos, left)
                                   : ::send(c.fd, c.outbox.data() + c.outPos, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.dead = true;
            return;
        }
        c.outPos += static_cast<std::size_t>(n);
    }
    c.outbox.clear();
    c.outPos = 0;
}

// An entry runs only when it is due and the outbox is empty, so each split part leaves in its own
// write. A close entry ends the connection, and any entries behind it are never sent.
void Server::runPending(Connection& c, Clock::time_point now) {
    while (!c.dead && !c.pending.empty() && c.pending.front().due <= now &&
           c.outPos >= c.outbox.size()) {
        Pending p = std::move(c.pending.front());
        c.pending.pop_front();
        if (p.close) {
            trace(c, "closing (fault)", {});
            c.dead = true;
            return;
        }
        trace(c, "tx", p.bytes);
        write(c, p.bytes);
    }
}

// The result is the earliest of the serial retry time, every reader deadline, and the first
// pending due time. A pending time counts only when the outbox is empty; otherwise the wait is for
// POLLOUT. An empty result lets ppoll wait with no timeout.
std::optional<Server::Clock::time_point> Server::nextDeadline() const {
    std::optional<Clock::time_point> next = serialRetry_;
    auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    for (const auto& c : connections_) {
        if (auto d = c->reader.deadline()) consider(*d);
        if (!c->pending.empty() && c->outPos >= c->outbox.size()) consider(c->pending.front().due);
    }
    return next;
}

void Server::run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask) {
    while (!stop) {
        pollFds_.clear();
        pollOwners_.clear();
        // The listener is polled only below the client cap, so further clients wait in the
        // backlog.
        if (listener_ >= 0 && tcpCount() < static_cast<std::size_t>(options_.server.maxClients)) {
            pollFds_.push_back({listener_, POLLIN, 0});
            pollOwners_.push_back(nullptr);
        }
        for (const auto& c : connections_) {
            const bool writing = c->outPos < c->outbox.size();
            // POLLIN is dropped after the peer closes; otherwise the end-of-stream state would
            // wake ppoll on every pass.
            const short events =
                static_cast<short>((c->peerClosed ? 0 : POLLIN) | (writing ? POLLOUT : 0));
            pollFds_.push_back({c->fd, events, 0});
            pollOwners_.push_back(c.get());
        }

        timespec wait{};
        timespec* timeout = nullptr;
        if (const auto deadline = nextDeadline()) {
            const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // Round up so that the deadline has passed when the wait ends.
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            // For example, 2.5 ms left gives 0 s and 2,501,000 ns.
            wait.tv_nsec = static_cast<long>(ns % 1000000000) + (ns > 0 ? 1000 : 0);
            if (wait.tv_nsec >= 1000000000) {
                ++wait.tv_sec;
                wait.tv_nsec -= 1000000000;
            }
            timeout = &wait;
        }
        const int ready = ::ppoll(pollFds_.data(), pollFds_.size(), timeout, &waitMask);
        if (ready < 0) {
            // An interrupted wait goes back to the loop test, where a set stop flag ends the run.
            if (errno == EINTR) continue;
            std::fprintf(stderr, "ostrel-sim: poll: %s\n", std::strerror(errno));
            return;
        }
        // ppoll delivers a pending signal only when it has to wait; under a steady stream of
        // ready descriptors a stop request would stay pending, so look for it here too.
        sigset_t pendingSignals;
        if (::sigpending(&pendingSignals) == 0 && (::sigismember(&pendingSignals, SIGINT) == 1 ||
                                                   ::sigismember(&pendingSignals, SIGTERM) == 1)) {
            return;
        }

        // Every connection uses one timestamp for the rest of this pass.
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < pollFds_.size(); ++i) {
            const short revents = pollFds_[i].revents;
            if (revents == 0) continue;
            Connection* c = pollOwners_[i];
            if (c == nullptr) {
                acceptClients();
                continue;
            }
            // Pending output is flushed before reading, so queued replies leave as soon as the
            // socket accepts them.
            if (revents & POLLOUT) flush(*c);
            if (revents & (POLLIN | POLLHUP | POLLERR)) readFrom(*c, revents, now);
        }
        // Every connection runs this step each pass, not only ready ones, because frame-gap
        // deadlines and due times fire on a timeout with no events.
        for (const auto& c : connections_) {
            processFrames(*c, now);
            runPending(*c, now);
            if (c->peerClosed && c->pending.empty() && c->outPos >= c->outbox.size()) {
                c->dead = true;
            }
        }

        for (auto it = connections_.begin(); it != connections_.end();) {
            Connection& c = **it;
            if (!c.dead) {
                ++it;
                continue;
            }
            if (c.serial) {
                std::fprintf(stderr, "ostrel-sim: %s hung up\n", serialPath_.c_str());
                // closeSerial invalidated `it`, so the scan restarts from the beginning.
                closeSerial();  // erases the connection
                // A pty of our own cannot come back; a device (or a socat link) may.
                if (!options_.server.pty) serialRetry_ = now + kSerialRetry;
                it = connections_.begin();
                continue;
            }
            if (options_.server.verbose) std::fprintf(stderr, "tcp#%u closed\n", c.number);
            ::close(c.fd);
            it = connections_.erase(it);
        }

        // A failed reopen schedules another attempt one kSerialRetry later.
        if (serialRetry_ && *serialRetry_ <= now) {
            serialRetry_.reset();
            if (!openSerialDevice()) {
                serialRetry_ = now + kSerialRetry;
            } else if (options_.server.verbose) {
                std::fprintf(stderr, "ostrel-sim: %s reopened\n", serialPath_.c_str());
            }
        }
    }
}

}  // namespace ostrelsim
