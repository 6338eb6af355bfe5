// What the widget tests share: a TCP peer and the controller simulator as a child process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>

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

QString Simulator::program() {
    return QStringLiteral(OV_BIN_DIR "/ostrel-sim");
}

Simulator::Simulator(QStringList arguments) {
    if (!QFileInfo(program()).isExecutable()) return;
    arguments << "--tcp-port"
              << "0";
    process_.setProgram(program());
    process_.setArguments(arguments);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(5000)) return;
    QDeadlineTimer deadline(10000);
    std::uint16_t port = 0;
    while (!deadline.hasExpired()) {
        if (!process_.canReadLine() && !process_.waitForReadyRead(100)) {
            if (process_.state() != QProcess::Running) return;
            continue;
        }
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("tcp "))
                port = static_cast<std::uint16_t>(line.mid(line.lastIndexOf(':') + 1).toUInt());
            if (line == "ready") {
                port_ = port;
                return;
            }
        }
    }
}

Simulator::~Simulator() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

}  // namespace ostrel::ui::testing
