/*
 * Records engine events in two snapshots, each with its own lock: the UI fields under uiMu_ and
 * the picture under frameMu_. onEvent sends each kind of event to its handler and returns which of
 * the two the front end must refresh; readers take copies through ui() and frame(). frameSeq_
 * rises after each new frame, cursor change or closed session, so a reader can notice a new
 * picture by comparing numbers. Handlers that need both locks take them one after the other.
 */
#include "app/state/app_state.h"

#include <utility>
#include <variant>

namespace brindle::app {

// Values reach ClientView by position, and several are strings, so reordering its members could
// swap texts here without an error. It takes no lock: pass a copy from ui(), or call it from
// within updateUI.
ClientView clientView(const UIState& s) {
    return ClientView{s.clientStatus, s.clientKind, s.activePeerName, s.clientNotice,
                      s.clientFailure, s.clientCause, s.clientTarget, std::nullopt};
}

AppState::AppState(std::function<std::string(const std::string& id)> nameOf) : nameOf_(std::move(nameOf)) {}

// The flag is atomic, yet it is stored only under the exclusive lock, so reading it inside the
// shared lock gives the value that belongs to this state.
UIView AppState::ui() const {
    std::shared_lock lock(uiMu_);
    return UIView{ui_, clientConnecting_.load() != 0};
}

// The change runs with the exclusive lock held, and std::shared_mutex is not recursive: it must
// not call ui(), updateUI() or onEvent() on this object.
void AppState::updateUI(const std::function<void(UIState&)>& change) {
    std::unique_lock lock(uiMu_);
    change(ui_);
}

FrameView AppState::frame() const {
    std::shared_lock lock(frameMu_);
    return frame_;
}

// Leaves frameSeq_ alone, so reporting where the picture was drawn does not look like a new
// picture.
void AppState::setViewImageRect(ImageRect rect) {
    std::unique_lock lock(frameMu_);
    frame_.viewImageRect = rect;
}

EventEffect AppState::onEvent(const engine::EngineEvent& event) {
    bool clipboardChanged;
    {
        // Every event passes here first, because a client event can change the clipboard share as
        // well as the status. The lock ends with this block since the handlers below take the same
        // mutex again.
        std::unique_lock lock(uiMu_);
        clipboardChanged = applyClipboardEvent(ui_.clipboard, event);
    }
    if (const auto* host = std::get_if<engine::HostEvent>(&event)) {
        onHostEvent(*host);
        return {.summary = true};
    }
    if (const auto* client = std::get_if<engine::ClientEvent>(&event)) {
        onClientEvent(*client);
        return {.summary = true};
    }
    if (const auto* code = std::get_if<engine::PairCodeIssued>(&event)) {
        std::unique_lock lock(uiMu_);
        ui_.pairCodeText = code->code;
        return {.summary = true};
    }
    if (const auto* session = std::get_if<engine::ClientSessionChanged>(&event)) return onClientSession(*session);
    if (const auto* cursor = std::get_if<engine::CursorChanged>(&event)) {
        {
            std::unique_lock lock(frameMu_);
            applyCursorChange(frame_.cursor, *cursor);
        }
        frameSeq_.fetch_add(1);
        return {.picture = true};
    }
    if (const auto* control = std::get_if<engine::ControlChanged>(&event)) {
        std::unique_lock lock(uiMu_);
        ui_.hostLetsControl = control->mayControl;
        return {.summary = true};
    }
    if (const auto* monitors = std::get_if<engine::MonitorsReported>(&event)) {
        std::unique_lock lock(uiMu_);
        ui_.monitors = withMonitors(ui_.monitors, monitors->monitors);
        return {.summary = true};
    }
    if (std::holds_alternative<engine::AdmissionAsked>(event) || std::holds_alternative<engine::AdmissionSettled>(event)) {
        std::unique_lock lock(uiMu_);
        applyHostControl(ui_.control, event);
        return {.summary = true};
    }
    return {.summary = clipboardChanged};
}

void AppState::onHostEvent(const engine::HostEvent& event) {
    {
        // One lock for both, so a reader never sees the host's lines and the control banner from
        // different events.
        std::unique_lock lock(uiMu_);
        applyHostEvent(ui_.host, event);
        applyHostControl(ui_.control, event);
    }
}

// Example: a notTrusted failure from a peer that nameOf_ calls "Office" marks that host for
// pairing again and writes a notice with its name. If nameOf_ is unset or returns an empty name,
// only the ordinary failure fields change.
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
        // The line is made from the link as it was before this event, so it must come before the
        // next statement replaces the link.
        ui_.clientStatus = clientLine(ui_.link, event);
        ui_.link = applyClientEvent(ui_.link, event);
        ui_.clientKind = event.kind;
        ui_.clientFailure = event.failure;
        ui_.clientCause = event.cause;
        ui_.clientTarget = event.target;
        // Repeated connecting events keep the first start time, so the elapsed seconds don't start
        // over within an attempt.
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
        // A session with that host shows the pairing works again. Connecting to a different host
        // leaves the mark in place.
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
}

void AppState::onFrame(std::shared_ptr<const stream::RemoteFrame> frame) {
    {
        std::unique_lock lock(frameMu_);
        frame_.latestFrame = std::move(frame);
    }
    // Raised after the frame is stored: whoever sees the new number and then calls frame() gets
    // this frame or a later one.
    frameSeq_.fetch_add(1);
}

// Opening touches only the UI fields. Closing also drops the frame, its place and the cursor, so
// the ended session's last picture is not painted again.
EventEffect AppState::onClientSession(const engine::ClientSessionChanged& event) {
    {
        std::unique_lock lock(uiMu_);
        ui_.activePeerName = event.hostName;
        // A closing session leaves the flag as it is, so an attempt already under way still reads
        // as connecting.
        if (event.open) clientConnecting_.store(0);
    }
    if (event.open) return {.summary = true};
    // Taken only after the UI lock is released: the two are never held together.
    {
        std::unique_lock lock(frameMu_);
        frame_.latestFrame.reset();
        frame_.viewImageRect = {};
        frame_.cursor = {};
    }
    frameSeq_.fetch_add(1);
    return {.summary = true, .picture = true};
}

}  // namespace brindle::app
