// What the widget tests share: a TCP peer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tester/ui/tests/ui_test_support.h"

namespace ostrel::ui::testing {

TcpPeer::TcpPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

TcpPeer::~TcpPeer() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpPeer::acceptAndClose() {
    const int connection = ::accept(fd_, nullptr, nullptr);
    if (connection < 0) return false;
    ::close(connection);
    return true;
}

std::uint16_t closedPort() {
    // Bind an ephemeral port and let it go: nothing listens there afterwards.
    TcpPeer peer;
    return peer.port();
}

}  // namespace ostrel::ui::testing
