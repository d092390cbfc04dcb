#pragma once
// A second start of the program asks the running one to show its main window: an unattended
// PC whose tray icon is gone is still reachable. The channel is a local socket only this user
// can open; connecting is the whole request, nothing sent is read.
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace brindle::app {

QString instanceChannelName();

class InstanceChannel : public QObject {
public:
    // Listens (as the one running instance) and calls `onShow` for each request.
    explicit InstanceChannel(std::function<void()> onShow, QObject* parent = nullptr);
    bool listening() const { return server_.isListening(); }

    // From a second start: true when a running instance took the request.
    static bool askRunningInstanceToShow(int timeoutMs = 2000);

private:
    QLocalServer server_;
    std::function<void()> onShow_;
};

}  // namespace brindle::app
