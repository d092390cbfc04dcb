#pragma once
// The one object through which the front ends drive all networking. It owns the engine's
// threads and wires its parts: the pairing code, this PC as host (LAN listener, handshakes,
// sessions) and this PC as controller. It never touches a window; it reports through
// EngineCallbacks from its own threads.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/base/task_group.h"
#include "core/config/config_store.h"
#include "core/engine/callbacks.h"
#include "core/engine/controller_side.h"
#include "core/engine/handshake_gate.h"
#include "core/engine/host_side.h"
#include "core/engine/lan_probe.h"
#include "core/engine/pair_code.h"
#include "core/engine/protocol_offer.h"
#include "core/engine/relay/internet_host.h"
#include "core/engine/relay/presence.h"
#include "core/engine/relay/relay_dial.h"
#include "core/engine/session_files.h"
#include "core/engine/reporter.h"
#include "core/http/http_client.h"
#include "core/host/host_media.h"
#include "core/net/stream.h"
#include "core/protocol/input_event.h"

namespace brindle::engine {

struct EngineDeps {
    net::Network* network = nullptr;         // must outlive the engine
    std::shared_ptr<host::HostMedia> media{};  // may be empty: no picture, input dropped
    // Lets LAN controllers reach a port that was just opened; may block. May be empty.
    std::function<void(int port)> openFirewall{};
    // How relays are reached and asked for presence; an empty client means libcurl.
    RelayClientOptions relay{};
    std::shared_ptr<http::Client> http{};
    // The relay registration loop's pauses; empty means real waits (tests pass their own).
    BackoffWait relayBackoffWait{};
    // The protocol versions and features this PC speaks, as host and as controller.
    ProtocolOffer protocol{};
    // The front end answers AdmissionAsked. Without one (a headless host) the configuration's
    // AskBeforeTrustedConnects is not applied: nobody could answer.
    bool asksUser = false;
    // Whether a lost controller session is dialled again by itself, and how often.
    ReconnectOptions reconnect{};
    // Where received files go and what is taken (v2 "files"); by default nothing is taken.
    FileSettings files{};
    // This PC's clipboard for the sessions it hosts (v2 "clipboard"); empty: none is shared.
    std::shared_ptr<clipboard::Clipboard> clipboard{};
};

class RemoteEngine {
public:
    [[nodiscard]] static Result<std::unique_ptr<RemoteEngine>> NewRemoteEngine(config::ConfigStore& store,
                                                                               EngineCallbacks callbacks,
                                                                               EngineDeps deps);
    // Closes and waits for every engine thread. Must not run on one of them (from inside a
    // callback): that is refused with a message and the process ends.
    ~RemoteEngine();
    RemoteEngine(const RemoteEngine&) = delete;
    RemoteEngine& operator=(const RemoteEngine&) = delete;

    // Pairing code.
    [[nodiscard]] Result<PairCodeInfo> GeneratePairCode() { return pairCode_.generate(); }
    // The stored code (six digits, no separator) and whether it is valid now.
    std::pair<std::string, bool> CurrentPairCode() const { return pairCode_.current(); }

    // Host side.
    [[nodiscard]] Status StartListener(int port) { return host_.startListener(port); }
    // Listens on one local address only (for example 127.0.0.1), with no fallback port.
    [[nodiscard]] Status StartListener(int port, const std::string& bindHost) {
        return host_.startListener(port, bindHost);
    }
    void StopListener() { host_.stopListener(); }
    bool IsListening() const { return host_.isListening(); }
    // Registers again with the relay address now configured (or stops using the relay when it
    // was cleared); nothing while not listening.
    void RestartInternetHosting() { host_.restartRelay(); }
    int BoundPort() const { return host_.boundPort(); }
    // Ends the sessions controlling this PC now (each controller is told "disconnect"). May
    // block for a moment: run it beside the UI thread.
    void DisconnectHostSession() { host_.endSessions(); }
    // This PC no longer trusts that controller: its record goes at once, its session ends and
    // its next connection is refused as not trusted. May block like DisconnectHostSession.
    [[nodiscard]] Status RevokeController(const std::string& id) { return host_.revokeController(id); }
    // Whether that trusted controller may control this PC or only view it; applies to its
    // running session at once. May block for a moment, like DisconnectHostSession.
    [[nodiscard]] Status SetControllerMayControl(const std::string& id, bool allowed) {
        return host_.setMayControl(id, allowed);
    }
    // Input events dropped because their controller may only view this PC.
    std::uint64_t DroppedInputCount() const { return host_.droppedInput(); }
    // True once at least `count` of them were dropped; false at the deadline.
    [[nodiscard]] bool WaitDroppedInput(std::uint64_t count, Clock::time_point deadline) {
        return host_.waitDroppedInput(count, deadline);
    }
    // Lets in (or turns away) the controller of an AdmissionAsked event; false when that
    // question was settled already.
    bool AnswerAdmission(std::uint64_t request, bool accept) { return host_.answerAdmission(request, accept); }
    // Set before listening; the defaults are what peers expect.
    void SetHandshakeLimits(const HandshakeLimits& limits) { host_.setHandshakeLimits(limits); }
    // True once no incoming connection is in its handshake; false at the deadline.
    [[nodiscard]] bool WaitHandshakesIdle(Clock::time_point deadline) { return host_.waitHandshakesIdle(deadline); }

    // Controller side.
    [[nodiscard]] Status Connect(std::string_view address, std::string_view code) {
        return controller_.connect(address, code);
    }
    // A trusted host: directly at its LAN address first, then through the relay (route_choice).
    [[nodiscard]] Status ConnectTrusted(std::string_view id) { return controller_.connectTrusted(id); }
    // Pairs again with a host that no longer trusts this PC: as Connect (a trusted host's ID
    // goes as ConnectTrusted), but the code is proved even though this PC trusts the host.
    // The record is replaced only when the pairing succeeds.
    [[nodiscard]] Status PairAgain(std::string_view address, std::string_view code) {
        return controller_.pairAgain(address, code);
    }
    [[nodiscard]] Status SendInput(const protocol::InputEvent& event) { return controller_.sendInput(event); }
    // Whether the controller session turned `feature` on ("text": send printable keys as text).
    [[nodiscard]] bool SessionHas(protocol::Feature feature) { return controller_.sessionHas(feature); }
    // v2 "monitors": shows the host's monitor of this id (MonitorsReported) or "all". Fails on a
    // session without the feature.
    [[nodiscard]] Status ChooseMonitor(std::string_view id) { return controller_.chooseMonitor(id); }
    // v2 "clipboard": this PC's clipboard changed; the active session's host gets it
    // (ClipboardSent or ClipboardRefused follows). False when it does not go: sharing is off,
    // or the item is the one the host sent (an echo) or the last one sent. Fails without a
    // session that shares the clipboard.
    [[nodiscard]] Result<bool> OfferClipboard(clipboard::Item item) { return controller_.offerClipboard(std::move(item)); }
    // Whether controller sessions share the clipboard (on until turned off); the running one
    // follows at once. Off: nothing is sent and the host's items are refused.
    void SetClipboardSharing(bool on) { controller_.setClipboardSharing(on); }
    void DisconnectClient() { controller_.disconnectClient(); }
    // Abandons every connection attempt still dialling or in its handshake, at once; each
    // reports "Connection cancelled". False when none was running.
    bool CancelConnecting() { return controller_.cancelAttempts(); }
    std::pair<std::string, std::string> ActiveRemote() const { return controller_.activeRemote(); }
    // The controller session's latest figures (the SessionStats event of each second); nothing
    // while no session runs.
    std::optional<engine::SessionStats> SessionStats() const { return controller_.sessionStats(); }
    // False while the active session's host lets this PC view only (ControlChanged).
    bool ActiveMayControl() const { return controller_.hostLetsControl(); }

    // Presence: which trusted PCs the relay has online, or answer at their LAN address.
    // StartPresenceLoop starts the 4 s refresh and LAN probe tasks (once; they end with Close).
    void StartPresenceLoop();
    // One query now; its error, for callers that show one (the UI's presence shows none).
    Status RefreshPresenceNow() { return presence_.refreshNow(); }
    bool DeviceIsOnline(std::string_view id) const { return presence_.deviceIsOnline(id) || lanProbe_.reachable(id); }
    bool PresenceKnown() const { return presence_.presenceKnown(); }

    // Files (v2 "files"): offers files and folders over the controller session (toHost) or the
    // host's active session (toController); the transfer's id (TransferEvent), or why not.
    [[nodiscard]] Result<std::uint64_t> SendFiles(FileSide side, std::vector<std::filesystem::path> paths) {
        return files_.send(side, std::move(paths));
    }
    // Cancels a transfer either way; false when none runs with that id.
    bool CancelTransfer(std::uint64_t transfer) { return files_.cancel(transfer); }
    // Whether the session that way takes files now (both sides speak "files").
    bool PeerTakesFiles(FileSide side) const { return files_.canSend(side); }
    void SetFileSettings(FileSettings settings) { files_.setSettings(std::move(settings)); }

    // Ends the controller session and listening; later calls do nothing more.
    void Close();

private:
    RemoteEngine(config::ConfigStore& store, EngineCallbacks callbacks, EngineDeps deps);

    Reporter reporter_;
    OneShot closed_;
    TaskGroup tasks_;
    FileTransfers files_;
    std::shared_ptr<http::Client> http_;
    PairCodeKeeper pairCode_;
    HostSide host_;
    InternetHosting internet_;
    ControllerSide controller_;
    Presence presence_;
    LanProbe lanProbe_;
    std::once_flag presenceStarted_;
};

}  // namespace brindle::engine
