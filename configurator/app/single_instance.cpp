#include "configurator/app/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

namespace vexor::app {
namespace {

constexpr int kWaitMs = 1000;
const QByteArray kRaise = QByteArrayLiteral("raise\n");

QString displayName() {
    // The display may be a long path (Wayland); a hash keeps the name short and plain.
    const QByteArray display = qgetenv("WAYLAND_DISPLAY") + "|" + qgetenv("DISPLAY");
    const QByteArray hash =
        QCryptographicHash::hash(display, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("vxcfgui-%1").arg(QString::fromLatin1(hash));
}

// A real folder (not a link) of ours that nobody else may enter or write: nobody else can put a
// socket there, nor swap the folder for another.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    return !path.isEmpty() && path.startsWith('/') && lstat(path.constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

QString privateFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime)) return QFile::decodeName(runtime);
    // Anyone may have made this name first: it is used only if the check below finds it ours.
    const QByteArray fallback =
        QFile::encodeName(QDir::tempPath()) + "/vxcfgui-" + QByteArray::number(geteuid());
    mkdir(fallback.constData(), 0700);
    if (isPrivateFolder(fallback)) return QFile::decodeName(fallback);
    return {};
}

bool peerIsThisUser(qintptr fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return fd >= 0 &&
           getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
           length == sizeof cred && cred.uid == geteuid();
}

}  // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent) {
    const QString folder = privateFolder();
    if (!folder.isEmpty())
        name_ = folder + QLatin1Char('/') + (key.isEmpty() ? displayName() : std::move(key));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handedOver() {
    if (name_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kWaitMs)) return false;
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(kRaise);
    socket.waitForBytesWritten(kWaitMs);
    // The answer tells that the first instance read the request.
    socket.waitForReadyRead(kWaitMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen() {
    if (name_.isEmpty()) return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // A socket left behind by a killed instance, or one that handedOver() would not trust.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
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
