#include "app/state/app_state.h"

#include <utility>
#include <variant>

namespace brindle::app {

ClientView clientView(const UIState& s) {
    return ClientView{s.clientStatus, s.clientKind, s.activePeerName, s.clientNotice,
                      s.clientFailure, s.clientCause, s.clientTarget, std::nullopt};
}

AppState::AppState(std::function<void()> scheduleFramePaint,
                   std::function<std::string(const std::string& id)> nameOf)
    : scheduleFramePaint_(std::move(scheduleFramePaint)), nameOf_(std::move(nameOf)) {}

void AppState::attachWindow(PostFn post) {
    std::lock_guard lock(postMu_);
    post_ = std::move(post);
}

void AppState::detachWindow() {
    std::lock_guard lock(postMu_);
    post_ = nullptr;
}

void AppState::post(std::uint32_t message) {
    // Held while posting so the window cannot be detached and destroyed half-way.
    std::lock_guard lock(postMu_);
    if (post_) post_(message);
}

UIView AppState::ui() const {
    std::shared_lock lock(uiMu_);
    return UIView{ui_, clientConnecting_.load() != 0};
}

void AppState::updateUI(const std::function<void(UIState&)>& change) {
    std::unique_lock lock(uiMu_);
    change(ui_);
}

FrameView AppState::frame() const {
    std::shared_lock lock(frameMu_);
    return frame_;
}

void AppState::setViewImageRect(ImageRect rect) {
    std::unique_lock lock(frameMu_);
    frame_.viewImageRect = rect;
}

void AppState::schedulePaint() {
    if (scheduleFramePaint_) scheduleFramePaint_();
}

void AppState::onEvent(const engine::EngineEvent& event) {
    {
        bool changed;
        {
            std::unique_lock lock(uiMu_);
            changed = applyClipboardEvent(ui_.clipboard, event);
        }
        if (changed && !std::holds_alternative<engine::ClientEvent>(event)) post(msgRefreshUI);
    }
    if (const auto* host = std::get_if<engine::HostEvent>(&event)) return onHostEvent(*host);
    if (const auto* client = std::get_if<engine::ClientEvent>(&event)) return onClientEvent(*client);
    if (std::holds_alternative<engine::PresenceChanged>(event)) post(msgPresenceUpdated);
    if (std::holds_alternative<engine::SessionStats>(event)) post(msgSessionStats);
    if (const auto* cursor = std::get_if<engine::CursorChanged>(&event)) {
        {
            std::unique_lock lock(frameMu_);
            applyCursorChange(frame_.cursor, *cursor);
        }
        frameSeq_.fetch_add(1);
        schedulePaint();
    }
    if (const auto* control = std::get_if<engine::ControlChanged>(&event)) {
        {
            std::unique_lock lock(uiMu_);
            ui_.hostLetsControl = control->mayControl;
        }
        // The book marks the host too: its record changed.
        post(msgRefreshUI);
        post(msgTrustedChanged);
    }
    if (const auto* monitors = std::get_if<engine::MonitorsReported>(&event)) {
        {
            std::unique_lock lock(uiMu_);
            ui_.monitors = withMonitors(ui_.monitors, monitors->monitors);
        }
        post(msgRefreshUI);
    }
    if (std::holds_alternative<engine::AdmissionAsked>(event) || std::holds_alternative<engine::AdmissionSettled>(event)) {
        {
            std::unique_lock lock(uiMu_);
            applyHostControl(ui_.control, event);
        }
        post(msgRefreshUI);
    }
}

void AppState::onHostEvent(const engine::HostEvent& event) {
    {
        std::unique_lock lock(uiMu_);
        applyHostEvent(ui_.host, event);
        applyHostControl(ui_.control, event);
    }
    post(msgRefreshUI);
}

void AppState::onClientEvent(const engine::ClientEvent& event) {
    // Looked up before the lock: the name comes from the configuration store.
    const bool refused = event.kind == engine::ClientEventKind::failed &&
                         event.failure == engine::ClientFailure::notTrusted && !event.peerID.empty();
    // Refused by a host this PC trusts: that host forgot this PC (a wrong code for a new
    // pairing is refused the same way, by a host this PC does not trust yet).
    std::string name;
    if (refused && nameOf_) name = nameOf_(event.peerID);
    const bool forgotten = refused && !name.empty();
    {
        std::unique_lock lock(uiMu_);
        ui_.clientStatus = clientLine(ui_.link, event);
        ui_.link = applyClientEvent(ui_.link, event);
        ui_.clientKind = event.kind;
        ui_.clientFailure = event.failure;
        ui_.clientCause = event.cause;
        ui_.clientTarget = event.target;
        if (event.kind != engine::ClientEventKind::connecting)
            ui_.connectingSince.reset();
        else if (!ui_.connectingSince)
            ui_.connectingSince = std::chrono::steady_clock::now();
        ui_.clientNotice.clear();
        if (forgotten) {
            ui_.pairAgainHostID = event.peerID;
            ++ui_.pairAgainSeq;
            // Such a host counts every attempt as a wrong pairing try and locks its pairing;
            // retrying it on a timer only keeps it locked.
            if (event.peerID == ui_.reconnectTargetID) {
                ui_.reconnectTargetID.clear();
                ui_.clientNotice = name +
                                   " no longer trusts this PC, so automatic reconnection stopped. "
                                   "Connect with its one-time password to pair again.";
            } else {
                ui_.clientNotice = name + " no longer trusts this PC. Enter its one-time password to pair again.";
            }
        }
        if (event.kind == engine::ClientEventKind::connected && event.peerID == ui_.pairAgainHostID)
            ui_.pairAgainHostID.clear();
        if (event.kind == engine::ClientEventKind::connected || event.kind == engine::ClientEventKind::disconnected) {
            ui_.hostLetsControl = true;
            // Each session hears of its host's monitors afresh.
            ui_.monitors = {};
        }
        // Stored inside the lock so a reader never sees the text and the flag disagree.
        clientConnecting_.store(event.kind == engine::ClientEventKind::connecting ? 1 : 0);
    }
    post(msgRefreshUI);
}

void AppState::onPairCode(const std::string& code, std::chrono::system_clock::time_point) {
    {
        std::unique_lock lock(uiMu_);
        ui_.pairCodeText = code;
    }
    post(msgRefreshUI);
}

void AppState::onTrustedChanged() { post(msgTrustedChanged); }

void AppState::onFrame(std::shared_ptr<const stream::RemoteFrame> frame) {
    {
        std::unique_lock lock(frameMu_);
        frame_.latestFrame = std::move(frame);
    }
    frameSeq_.fetch_add(1);
    schedulePaint();
}

void AppState::onClientConnection(bool connected, const std::string& name) {
    {
        std::unique_lock lock(uiMu_);
        ui_.activePeerName = name;
        if (connected) clientConnecting_.store(0);
    }
    if (connected) {
        post(msgSessionOpened);
    } else {
        // Taken only after the UI lock is released: the two are never held together.
        {
            std::unique_lock lock(frameMu_);
            frame_.latestFrame.reset();
            frame_.viewImageRect = {};
            frame_.cursor = {};
        }
        frameSeq_.fetch_add(1);
        schedulePaint();
        post(msgSessionClosed);
    }
    post(msgRefreshUI);
}

engine::EngineCallbacks AppState::callbacks() {
    engine::EngineCallbacks cb;
    // Every line arrives again as its event, which is what is kept.
    cb.Status = [](std::string, std::string) {};
    cb.PairCode = [this](std::string code, std::chrono::system_clock::time_point expires) {
        onPairCode(code, expires);
    };
    cb.TrustedChanged = [this] { onTrustedChanged(); };
    cb.Frame = [this](std::shared_ptr<const stream::RemoteFrame> frame) { onFrame(std::move(frame)); };
    cb.ClientConnection = [this](bool connected, std::string name) { onClientConnection(connected, name); };
    cb.Event = [this](const engine::EngineEvent& event) { onEvent(event); };
    return cb;
}

}  // namespace brindle::app
