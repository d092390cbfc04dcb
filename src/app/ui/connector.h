#pragma once
// Starting controller connections from the UI: the address bar, the address book's cards and
// automatic reconnection to the pinned host.
#include <QObject>
#include <chrono>
#include <optional>
#include <string>

#include "app/state/auto_reconnect.h"
#include "app/ui/app_context.h"

namespace brindle::app {

class Connector : public QObject {
public:
    Connector(AppContext& ctx, UiHub& hub);

    // Which edit wants the keyboard after Connect.
    enum class Focus { none, address, password };
    Focus connectFromAddressBar(const std::string& address, const std::string& code);
    void connectDeviceByID(const std::string& id);

    void armAutoReconnect(const std::string& id);
    void disarmAutoReconnect();
    // One tick: every 2 s from the main window's timer, and after each presence answer.
    void maybeAutoReconnect(SteadyTime now = std::chrono::steady_clock::now());
    std::string reconnectTarget() const;

    const std::string& bookTargetID() const { return bookTargetID_; }
    std::string activeRemoteID() const;
    void setClientNotice(const std::string& text);

    // Ends the controller session without waiting on the UI thread.
    void disconnectAsync();

private:
    void invalidateBook();
    void invalidateMain();

    AppContext& ctx_;
    UiHub& hub_;
    std::string bookTargetID_;
    std::optional<SteadyTime> lastAttempt_;
};

}  // namespace brindle::app
