#include "app/shell/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// How long a later start waits for the running copy; a copy that does not
// answer by then is taken as gone.
constexpr int kConnectWaitMs = 1000;
constexpr int kTransferWaitMs = 2000;
// A file name is far shorter; a peer that sends more is not a later start.
constexpr qint64 kMaxArgumentBytes = 64 * 1024;

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::ServerName() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/quillora-%1.socket").arg(getuid());
}

bool TSingleInstance::handOver(const QString& argument) {
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(kConnectWaitMs)) return false;
    socket.write(argument.toUtf8());
    socket.write("\n");
    socket.flush();
    socket.waitForBytesWritten(kTransferWaitMs);
    // The running copy closes the connection once it has read the line.
    socket.waitForDisconnected(kTransferWaitMs);
    return true;
}

bool TSingleInstance::Claim(const QString& argument) {
    if (handOver(argument)) return false;
    // Nobody answered: any socket file left is from a copy that ended
    // without removing it.
    QLocalServer::removeServer(ServerName());
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(ServerName())) {
        // Running without the hand-over is better than not running.
        FServer.reset();
        return true;
    }
    connect(FServer.get(), &QLocalServer::newConnection, this, &TSingleInstance::readConnection);
    return true;
}

void TSingleInstance::readConnection() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxArgumentBytes) socket->abort();
                return;
            }
            QByteArray line = socket->readLine();
            line.chop(1);
            socket->disconnectFromServer();
            emit HandedOver(QString::fromUtf8(line));
        });
    }
}
