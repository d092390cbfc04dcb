#include "app/instance_channel.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace brindle::app {

QString instanceChannelName() {
    // The per-user runtime folder where there is one; otherwise a name the platform keeps per
    // user (a pipe restricted to this account).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#ifdef Q_OS_WIN
    (void)runtime;
    return QStringLiteral("CorvanelBrindle-") + qEnvironmentVariable("USERNAME");
#else
    if (!runtime.isEmpty()) return QDir(runtime).filePath(QStringLiteral("corvanel-brindle.sock"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("corvanel-brindle-") + qEnvironmentVariable("USER") +
                                           QStringLiteral(".sock"));
#endif
}

InstanceChannel::InstanceChannel(std::function<void()> onShow, QObject* parent)
    : QObject(parent), onShow_(std::move(onShow)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = instanceChannelName();
    // Only the instance holding the single-instance lock gets here, so a socket left by a
    // crashed one is stale.
    QLocalServer::removeServer(name);
    server_.listen(name);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            socket->disconnectFromServer();
            socket->deleteLater();
            if (onShow_) onShow_();
        }
    });
}

bool InstanceChannel::askRunningInstanceToShow(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(instanceChannelName());
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.disconnectFromServer();
    return true;
}

}  // namespace brindle::app
