#include "core/engine/session_control.h"

namespace brindle::engine {

void DropCount::add() {
    {
        std::lock_guard lk(mu_);
        n_.fetch_add(1);
    }
    grew_.notify_all();
}

bool DropCount::waitAtLeast(std::uint64_t count, Clock::time_point deadline) {
    std::unique_lock lk(mu_);
    return grew_.wait_until(lk, deadline, [&] { return n_.load() >= count; });
}

SessionControl::SessionControl(bool allowed, std::function<void()> onFirstDrop, DropCount& dropped)
    : allowed_(allowed), onFirstDrop_(std::move(onFirstDrop)), dropped_(dropped) {}

void SessionControl::attach(host::HostSessionMedia* media) {
    std::lock_guard lk(mu_);
    media_ = media;
}

void SessionControl::detach() {
    std::lock_guard lk(mu_);
    media_ = nullptr;
}

void SessionControl::apply(const protocol::InputEvent& event) {
    bool first = false;
    {
        std::lock_guard lk(mu_);
        if (allowed_.load()) {
            if (media_) media_->applyInput(event);
            return;
        }
        dropped_.add();
        first = !std::exchange(told_, true);
    }
    if (first && onFirstDrop_) onFirstDrop_();
}

bool SessionControl::setAllowed(bool allowed) {
    std::lock_guard lk(mu_);
    if (allowed_.exchange(allowed) == allowed) return false;
    // Keys held at the moment control goes would otherwise stay down here: their releases
    // arrive after the change and are dropped.
    if (!allowed && media_) media_->releaseHeld();
    return true;
}

void SessionControl::announce(transport::FramedConn& conn, const protocol::SessionProtocol& protocol) {
    if (!protocol.has(protocol::Feature::control)) return;
    std::lock_guard lk(announceMu_);
    (void)conn.send(controlMessage(allowed_.load()), kControlSendWait);
}

protocol::WireMessage controlMessage(bool mayControl) {
    protocol::WireMessage m;
    m.Type = protocol::MessageType::control;
    m.MayControl = mayControl;
    return m;
}

}  // namespace brindle::engine
