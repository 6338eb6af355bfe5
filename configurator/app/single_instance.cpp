#include "configurator/app/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace vexor::app {
namespace {

constexpr int kWaitMs = 1000;
const QByteArray kRaise = QByteArrayLiteral("raise\n");

QString defaultName() {
    // The display may be a long path (Wayland); a hash keeps the name short and plain.
    const QByteArray display = qgetenv("WAYLAND_DISPLAY") + "|" + qgetenv("DISPLAY");
    const QByteArray hash =
        QCryptographicHash::hash(display, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("vxcfgui-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

}  // namespace

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent), name_(key.isEmpty() ? defaultName() : std::move(key)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handedOver() {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(kRaise);
    socket.waitForBytesWritten(kWaitMs);
    // The answer tells that the first instance read the request.
    socket.waitForReadyRead(kWaitMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen() {
    server_ = new QLocalServer(this);
    // Only this user may connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // A socket left behind by a killed instance: nobody answered on it (handedOver failed).
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine(64);
                if (line == kRaise) {
                    socket->write("ok\n");
                    socket->flush();
                    emit raiseRequested();
                }
            });
        }
    });
    return true;
}

}  // namespace vexor::app
