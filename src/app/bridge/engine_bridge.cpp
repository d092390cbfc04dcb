#include "app/bridge/engine_bridge.h"

#include <QMetaObject>

namespace brindle::app {

EngineBridge::EngineBridge(AppState& state, QObject* parent) : QObject(parent), state_(state) {
    state_.attachWindow([this](std::uint32_t message) {
        // Queued: runs on this object's thread; dropped by Qt if the object is gone by then.
        QMetaObject::invokeMethod(this, [this, message] { deliver(message); }, Qt::QueuedConnection);
    });
}

EngineBridge::~EngineBridge() { state_.detachWindow(); }

void EngineBridge::deliver(std::uint32_t message) {
    switch (message) {
        case app::msgRefreshUI: Q_EMIT this->msgRefreshUI(); break;
        case app::msgTrustedChanged: Q_EMIT this->msgTrustedChanged(); break;
        case app::msgAutoListen: Q_EMIT this->msgAutoListen(); break;
        case app::msgSessionOpened: Q_EMIT this->msgSessionOpened(); break;
        case app::msgPresenceUpdated: Q_EMIT this->msgPresenceUpdated(); break;
        case app::msgSessionClosed: Q_EMIT this->msgSessionClosed(); break;
        case app::msgListenFailed: Q_EMIT this->msgListenFailed(); break;
        case app::msgSessionStats: Q_EMIT this->msgSessionStats(); break;
        default: break;
    }
}

}  // namespace brindle::app
