/*
 * Sends notices to a lobby program over a local socket and prepares the argument one start hands
 * to a running copy. Notify opens a connection for each notice, waits a limited time at each step
 * and closes it again, so no connection is kept between calls.
 */
#include "app/network/NetworkLobby.h"

#include <QFileInfo>
#include <QLocalSocket>

namespace {

// A lobby that listens answers at once; one that does not must not hold
// the update cycle for long.
constexpr int kConnectWaitMs = 200;
constexpr int kWriteWaitMs = 500;

}  // namespace

QString TNetworkLobby::StartArgument(const QStringList& arguments) {
    // The first entry is the program itself, so a lone entry means that nothing was passed.
    if (arguments.size() < 2) return QString();
    const QString& first = arguments[1];
    if (IsLobbyArgument(first) || first.isEmpty()) return first;
    return QFileInfo(first).absoluteFilePath();
}

// Padded to three digits: 0x602 gives "0x602" and 5 gives "0x005".
QString TNetworkLobby::NoticeLine(uint32_t notice) {
    return QStringLiteral("0x%1").arg(notice, 3, 16, QLatin1Char('0'));
}

bool TNetworkLobby::Notify(uint32_t notice) const {
    if (FServerName.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(FServerName);
    if (!socket.waitForConnected(kConnectWaitMs)) return false;
    socket.write((NoticeLine(notice) + QLatin1Char('\n')).toLatin1());
    socket.flush();
    // The flush may have sent everything already. Waiting with nothing left to write returns
    // false, so the empty buffer is tested first.
    const bool written = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(kWriteWaitMs);
    socket.disconnectFromServer();
    // The socket can be closed at once, and then there is nothing to wait for.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWriteWaitMs);
    return written;
}
