#pragma once
// Turns what the engine threads post into queued Qt signals on the UI thread, one signal per
// message, carrying no data: the data waits in AppState under its locks.
#include <QObject>
#include <cstdint>

#include "app/state/app_state.h"

namespace brindle::app {

class EngineBridge : public QObject {
    Q_OBJECT
public:
    // Lives on the UI thread; from construction on, posts of `state` arrive as signals.
    explicit EngineBridge(AppState& state, QObject* parent = nullptr);
    // Detaches first, so no engine thread posts to a half-destroyed bridge.
    ~EngineBridge() override;

    // Emits the signal of `message` now (the UI thread), as if it had been posted.
    void deliver(std::uint32_t message);

Q_SIGNALS:
    void msgRefreshUI();
    void msgTrustedChanged();
    void msgAutoListen();
    void msgSessionOpened();
    void msgPresenceUpdated();
    void msgSessionClosed();
    void msgListenFailed();
    void msgSessionStats();

private:
    AppState& state_;
};

}  // namespace brindle::app
