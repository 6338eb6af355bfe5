#include "tester/link/link_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "tester/link/serial_ports.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// A reply ends when no further byte has come for this long.
constexpr Ms kByteGap{200};

struct BaudCode {
    std::uint32_t rate;
    speed_t code;
};

// Only rates with a termios speed code can be set through tcsetattr; 0 (B0, "hang up") is not a
// rate.
constexpr BaudCode kBaudCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool baudCode(std::uint32_t rate, speed_t& code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<Ms>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

// Unix98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143.
bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned int major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

}  // namespace

bool serialLineSettings(const termios& saved, std::uint32_t baud, bool evenParity, termios& out) {
    speed_t code = 0;
    if (!baudCode(baud, code)) return false;
    termios settings = saved;
    // Raw bytes both ways: no line editing, echo, signals, CR/LF translation or XON/XOFF bytes
    // taken out of the data (a binary reply may hold 0x11 and 0x13). Hardware flow control
    // (CRTSCTS) and the modem lines stay as the port had them.
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    if (evenParity) settings.c_cflag |= PARENB;
    // The read rule is timed by poll, so read() itself never waits.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, code) != 0 || cfsetospeed(&settings, code) != 0) return false;
    out = settings;
    return true;
}

int windowsSocketError(int error) {
    switch (error) {
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ETIMEDOUT:
            return 10060;
        case EAGAIN:
            return 10060;
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
            return 10060;
#endif
        case EHOSTUNREACH:
            return 10065;
        default:
            return error;
    }
}

LinkChannel::LinkChannel(LinkTimeouts timeouts) : timeouts_(timeouts) {}

LinkChannel::~LinkChannel() {
    close();
}

void LinkChannel::recordSocketError(int error) {
    lastSocketError_ = windowsSocketError(error);
}

bool LinkChannel::openSerial(const std::string& name, std::uint32_t baud,
                             std::uint32_t readTimeoutConstantMs, bool evenParity) {
    close();

    const std::string path = serialDevicePath(name);
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;

    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return false;
    }
    termios settings{};
    if (!serialLineSettings(saved, baud, evenParity, settings)) {
        ::close(fd);
        return false;
    }
    int applied = tcsetattr(fd, TCSANOW, &settings);
    if (applied != 0 && errno == EINVAL && evenParity && isPseudoTerminal(fd)) {
        // Recent kernels refuse parity on a pseudo-terminal, which carries bytes without any
        // framing: the even-parity line of a Modbus type is the plain line there.
        settings.c_cflag &= ~static_cast<tcflag_t>(PARENB);
        applied = tcsetattr(fd, TCSANOW, &settings);
    }
    if (applied != 0) {
        // tcsetattr may have applied part of the change before it failed.
        tcsetattr(fd, TCSANOW, &saved);
        ::close(fd);
        return false;
    }
    // The port is ours alone while it is open (other non-root opens fail with EBUSY).
    ioctl(fd, TIOCEXCL);
    tcflush(fd, TCIOFLUSH);

    serialFd_ = fd;
    savedSettings_ = saved;
    readTimeoutConstantMs_ = readTimeoutConstantMs;
    return true;
}

bool LinkChannel::openTcp(std::uint32_t ipv4NetworkOrder, std::uint16_t port) {
    close();
    // An empty address field reads as 0.0.0.0, which Linux would quietly take for this machine:
    // it names no controller, so it fails like any other unreachable address.
    if (ipv4NetworkOrder == htonl(INADDR_ANY)) {
        recordSocketError(EADDRNOTAVAIL);
        return false;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        recordSocketError(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ipv4NetworkOrder;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        recordSocketError(errno);
        ::close(fd);
        return false;
    }
    // Set after the connect, so that the connect keeps the system's own time-out. A failure only
    // leaves the calls without a time-out.
    timeval timeout{};
    timeout.tv_sec = timeouts_.socketMs / 1000;
    timeout.tv_usec = static_cast<suseconds_t>(timeouts_.socketMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    socketFd_ = fd;
    return true;
}

void LinkChannel::close() {
    if (socketFd_ >= 0) {
        ::close(socketFd_);
        socketFd_ = -1;
    }
    if (serialFd_ >= 0) closeSerial();
}

void LinkChannel::closeSerial() {
    tcsetattr(serialFd_, TCSANOW, &savedSettings_);
    ioctl(serialFd_, TIOCNXCL);
    ::close(serialFd_);
    serialFd_ = -1;
}

int LinkChannel::transact(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply) {
    if (socketFd_ >= 0) return transactTcp(request, reply);
    if (serialFd_ >= 0) return transactSerial(request, reply);
    return kNotOpen;
}

int LinkChannel::transactTcp(std::span<const std::uint8_t> request,
                             std::vector<std::uint8_t>& reply) {
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n =
            ::send(socketFd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            recordSocketError(n < 0 ? errno : EIO);
            return kWriteFailed;
        }
    }
    // One receive call: whatever the first segment(s) delivered is the reply; anything later is
    // read at the start of the next exchange.
    for (;;) {
        const ssize_t n = ::recv(socketFd_, reply.data(), reply.size(), 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        recordSocketError(errno);
        return kReadFailed;
    }
}

int LinkChannel::transactSerial(std::span<const std::uint8_t> request,
                                std::vector<std::uint8_t>& reply) {
    // Late bytes of an earlier reply, or the rest of one that overflowed its buffer, go here.
    tcflush(serialFd_, TCIOFLUSH);
    const int written = writeSerial(request);
    if (written != 0) return written;
    return readSerial(reply);
}

// 0 when the whole request went out, otherwise the transaction result.
int LinkChannel::writeSerial(std::span<const std::uint8_t> request) {
    std::size_t sent = 0;
    auto lastProgress = Clock::now();
    while (sent < request.size()) {
        const ssize_t n = ::write(serialFd_, request.data() + sent, request.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return kWriteFailed;

        // The output queue is full: wait for room, but not for ever.
        const int wait = remainingMs(lastProgress + Ms(timeouts_.serialWriteStallMs));
        if (wait <= 0) return kShortWrite;
        pollfd p{serialFd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR) return kWriteFailed;
        if (ready > 0 && !(p.revents & POLLOUT)) return kWriteFailed;  // hang-up or error
    }
    // Every byte has been written; a drain that fails (a far end that hung up once it had the
    // request) shows as a failed read next, as it would without the drain.
    tcdrain(serialFd_);
    return 0;
}

int LinkChannel::readSerial(std::vector<std::uint8_t>& reply) {
    const std::size_t wanted = reply.size();
    if (wanted == 0) return kNothingReceived;

    const auto limit = Clock::now() + Ms(static_cast<long long>(wanted) + readTimeoutConstantMs_);
    auto deadline = limit;
    std::size_t got = 0;
    // A far end that hangs up after part of a reply still delivers that part; the hang-up fails
    // the next exchange.
    const auto failed = [&got] { return got > 0 ? static_cast<int>(got) : kReadFailed; };

    for (;;) {
        const int wait = remainingMs(deadline);
        if (wait <= 0) break;
        pollfd p{serialFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        if (ready == 0) continue;                    // the deadline check above ends the read
        if (!(p.revents & POLLIN)) return failed();  // hang-up or error without data

        const ssize_t n = ::read(serialFd_, reply.data() + got, wanted - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got == wanted) break;
            deadline = std::min(limit, Clock::now() + kByteGap);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // read() == 0 is a terminal whose far end has gone (pty master closed, carrier lost):
        // waiting on would only spin until the deadline.
        return failed();
    }
    return static_cast<int>(got);
}

}  // namespace ostrel
