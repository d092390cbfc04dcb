#pragma once
// What the engine tells its front ends, as typed events. A status line travels inside the event
// that says what it means (its `text`), so that no front end ever reads a text to learn the state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/clipboard/clipboard.h"
#include "core/protocol/features.h"
#include "core/stream/cursor_source.h"
#include "core/protocol/monitor_list.h"

namespace brindle::engine {

// Which way a session's bytes go: straight on the network, or through the Internet relay.
enum class Route { lan, relay };

// --- this PC as host ---------------------------------------------------------------------

enum class HostEventKind {
    listening,       // connections are on: "Ready …", or "Connecting this computer to the Internet relay…"
    stopped,         // "Connections are off" after StopListener
    sessionStarted,  // "Connected: NAME"
    sessionEnded,    // the last session ended: ready again, or "Connections are off" when not listening
    listenerFailed,  // "Listener stopped: …"; connections are off for good until started again
    captureFailed,   // "Screen capture failed: …"; the session itself goes on
    relay,           // a line of hosting through the relay; `relay` tells its state
};

// Hosting through the Internet relay.
enum class RelayHosting {
    notConfigured,  // no relay address, or not listening
    invalid,        // the configured address is not usable; hosting stays on the LAN
    connecting,     // registering with the relay
    ready,          // registered, waiting for a trusted device
    incoming,       // a controller arrived through the relay and is being authenticated
    reconnecting,   // the registration failed or was lost; registering again after a pause
};

struct HostEvent {
    HostEventKind kind = HostEventKind::stopped;
    std::string text;  // the exact status line
    bool listening = false;  // connections are on after this event
    int port = 0;  // the LAN port the status names (the configured or requested one)
    // The requested port was taken: the listener fell back to 127.0.0.1 at `boundPort`, so
    // no other computer can connect on the LAN.
    bool localOnly = false;
    int boundPort = 0;  // the port actually bound while listening; 0 when not
    RelayHosting relay = RelayHosting::notConfigured;
    int sessions = 0;  // admitted controller sessions after this event
    std::string peerID, peerName;  // the controller of sessionStarted and sessionEnded
    // Of sessionStarted: how the controller came, and from where ("203.0.113.5:50122"; through
    // the relay, the relay's end of the tunnel).
    Route route = Route::lan;
    std::string peerAddress;
    std::string error;  // the cause of listenerFailed and captureFailed
    protocol::SessionProtocol protocol{};  // what the session of sessionStarted speaks
};

// A trusted controller proved who it is and waits until the user here lets it in (the
// configuration's AskBeforeTrustedConnects). Answer with RemoteEngine::AnswerAdmission before
// `deadline`; AdmissionSettled follows in every case.
struct AdmissionAsked {
    std::uint64_t request = 0;
    std::string peerID, peerName;  // the controller, its bounded name
    std::chrono::steady_clock::time_point deadline;
};

enum class AdmissionOutcome {
    accepted,
    denied,
    timedOut,   // nobody answered in time: denied
    withdrawn,  // listening stopped, the controller was revoked, or the engine closed: denied
};

struct AdmissionSettled {
    std::uint64_t request = 0;
    AdmissionOutcome outcome = AdmissionOutcome::denied;
};

// --- this PC as controller ---------------------------------------------------------------

enum class ClientEventKind {
    connecting,    // an attempt started: "Connecting directly to …" / "Connecting over the Internet to …"
    connected,     // "Connected securely to NAME"
    failed,        // the attempt ended without a session; `failure` says why
    disconnected,  // "Disconnected", or "Connection lost" when nobody ended it; `end` says how
    stalled,       // "Waiting for NAME…": nothing arrived for 5 s in a session that pings
    resumed,       // the connected line again: the stalled host was heard from
};

// How a session ended.
enum class SessionEnd {
    none,         // not an end
    requested,    // this PC ended it (DisconnectClient), or a newer session took its place
    byHost,       // the host said "disconnect"
    lost,         // the link broke or the host went away without a word
    unreadable,   // the host sent what could not be read; `error` says what
};

// Why an attempt failed.
enum class ClientFailure {
    none,
    unreachable,        // dialling, TLS or the link failed ("Connection failed: " + the error)
    invalidHandshake,   // the host did not speak the protocol
    invalidIdentity,    // the host's identity or certificate does not hold together
    identityChanged,    // a trusted host presented another key or certificate
    pairingCodeNeeded,  // the host is not trusted and no valid code was given
    notTrusted,         // the host refused: this PC is not trusted there (wrong or no code)
    pairingLocked,      // the host refused: too many wrong codes
    securePairingRequired,  // one side pairs only through the PAKE and the other cannot
    rejected,           // the host refused for another reason
    hostNotProven,      // the host's signature or pairing proof did not verify
    anotherActive,      // another session became active meanwhile
    relay,              // the Internet relay could not be used, or its tunnel failed
    cancelled,          // the user ended the attempt ("Connection cancelled")
};

struct ClientEvent {
    ClientEventKind kind = ClientEventKind::disconnected;
    std::string text;  // the exact status line
    Route route = Route::lan;
    std::string target;  // the normalised address or device ID being connected to
    std::string peerID, peerName;  // the host of a connected session; peerID also of a failure
                                   // once the host had proven who it is (a refusal names it)
    ClientFailure failure = ClientFailure::none;
    protocol::SessionProtocol protocol{};  // what the session of connected speaks
    std::string error;  // why a session was disconnected when the host sent what could not be read
    // Of an unreachable failure: what the network said (refused, unreachable, timeout,
    // nameNotFound, badAddress, or generic), so that no one reads it from the text.
    ErrorCode cause = ErrorCode::generic;
    // Of identityChanged: the certificate fingerprint this PC trusts for the host and the one it
    // presented now; either is empty when not known.
    std::string trustedFingerprint, presentedFingerprint;
    SessionEnd end = SessionEnd::none;  // of disconnected
    // A lost session comes back by itself (ReconnectOptions): set on the lost session's end, on
    // each attempt to get it back and on each such attempt's failure, as long as another
    // attempt follows or this one is under way. `attempt` counts them from 1; `retryIn` is the
    // pause before the next one.
    bool reconnecting = false;
    int attempt = 0;
    std::chrono::milliseconds retryIn{0};
};

// Once a second while a controller session runs, and from RemoteEngine::SessionStats(): what
// the connection panel shows. Rates are over the interval since the previous one.
struct SessionStats {
    Route route = Route::lan;
    protocol::SessionProtocol protocol{};
    std::int64_t width = 0, height = 0;  // the picture's size; 0 before the first
    // With "rtt" on, from the host's pongs: the frames it sent a second. Nothing at v1, where the
    // stream does not mark where one frame's pictures end.
    std::optional<double> framesPerSecond;
    double updatesPerSecond = 0;         // picture payloads applied here (a frame may take several)
    std::uint64_t bytesInPerSecond = 0;  // from the host, length prefixes included
    std::uint64_t bytesOutPerSecond = 0;
    std::uint64_t bytesIn = 0, bytesOut = 0;  // since the connection opened
    // With "rtt" on: the latest round trip, once a pong came back, and the JPEG quality the
    // host's pongs say it encodes at. Never at v1 or without "rtt", nor framesPerSecond.
    std::optional<std::chrono::microseconds> roundTrip;
    std::optional<int> quality;
};

// --- diagnostics -------------------------------------------------------------------------

// An incoming connection left the host's handshake. Connections that are turned away show
// no status line; this is their log line.
struct HandshakeEnded {
    std::string remoteAddress;
    bool admitted = false;
    std::string reason;  // why it was not admitted; empty when it was
};

// A controller that may only watch this PC sent input, which was dropped; told once per
// session, at the first such event (its log line). The count is the host's, over all sessions.
struct InputDropped {
    std::string peerID, peerName;
    std::uint64_t droppedSoFar = 0;
};

// --- view only ---------------------------------------------------------------------------

// The host of the active session said whether this PC may control it (v2 "control"): at the
// session's start and on every change. A host that says nothing lets this PC control it.
struct ControlChanged {
    std::string peerID, peerName;  // the host
    bool mayControl = true;
};

// --- presence ----------------------------------------------------------------------------

// A presence query answered: which device IDs the relay has online now; or, with `lan` set,
// a LAN probe found other trusted hosts answering at their LAN address than before.
struct PresenceChanged {
    std::set<std::string> online;  // normalised device IDs
    bool lan = false;
};

// --- the controlled PC's monitors (v2 "monitors") -----------------------------------------

// The host of the active session told its monitors: at the session's start and after each
// change. A choice (RemoteEngine::ChooseMonitor) names one of these ids or "all".
struct MonitorsReported {
    std::vector<protocol::MonitorEntry> monitors;
};

// --- the host's pointer (v2 "cursor") ------------------------------------------------------

// The controller's session learnt the host's pointer shape, or that the host's own user (or a
// program there) moved the pointer. Only on a session with "cursor" on.
struct CursorChanged {
    int shapeID = 0;  // the host's id of the shape now shown
    std::shared_ptr<const stream::CursorImage> shape;  // never null
    // Set when the host moved its pointer: where to, in the picture's pixels (may lie outside
    // the picture). Unset when only the shape changed.
    std::optional<std::pair<std::int64_t, std::int64_t>> hostPosition;
};

// --- the front end's other news ---------------------------------------------------------

// A new one-time password for pairing, shown until `expires` (then another follows).
struct PairCodeIssued {
    std::string code;  // as shown, e.g. "482 913"
    std::chrono::system_clock::time_point expires;
    std::string text;  // "One-time password: " + code
};

// The list of trusted devices changed (paired, renamed, forgotten, or a host's record updated).
struct TrustedChanged {};

// The controller's session opened with a host, or closed (the picture is gone).
struct ClientSessionChanged {
    bool open = false;
    std::string hostName;  // the host's name when open; empty when closed
};

// --- the clipboard (v2 "clipboard") -------------------------------------------------------

// `asHost`: this PC is the session's host (else its controller); `peerName` the other PC.
// `text` is the line a user sees.

// A whole item came from the peer and was checked: the host has put it on its clipboard; the
// controller's front end puts `item` on its own.
struct ClipboardReceived {
    std::string text;  // "Clipboard from NAME: 12 characters of text"
    bool asHost = false;
    std::string peerName;
    std::shared_ptr<const clipboard::Item> item;  // never null
};

// An item of this PC's went to the peer whole.
struct ClipboardSent {
    std::string text;  // "Clipboard sent to NAME: 12 characters of text"
    bool asHost = false;
    std::string peerName;
    std::string format;
    std::uint64_t size = 0;
};

// An item did not cross: this PC's own over its bound (not sent), one of the peer's that was
// refused here, or one of ours the peer refused (`byPeer`).
struct ClipboardRefused {
    std::string text;  // "Clipboard not sent to NAME: …", "Clipboard from NAME refused: …", "NAME refused the clipboard: …"
    bool asHost = false;
    std::string peerName;
    bool byPeer = false;
    bool outgoing = false;  // the item was this PC's
    std::string reason;
};

// --- files (v2 "files") ------------------------------------------------------------------

enum class TransferState { running, done, failed, cancelled, refused };

// News of one transfer either way: at its start, at most four times a second while it runs,
// when a file of it is sent or saved (`file` set), and once at its end (never running then).
struct TransferEvent {
    std::uint64_t transfer = 0;  // this PC's id of it (RemoteEngine::SendFiles, CancelTransfer)
    bool incoming = false;
    TransferState state = TransferState::running;
    std::string peerID, peerName;
    std::string name;  // the top item, or "3 items"
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    // Files; of an incoming transfer filesTotal counts its entries, folders too (the offer says
    // no more).
    std::uint64_t filesDone = 0, filesTotal = 0;
    double bytesPerSecond = 0;
    std::optional<double> secondsLeft;
    std::string file;                // the file this news is about, as sent ("Photos/a.jpg")
    std::filesystem::path savedTo;   // where a received item landed
    std::string error;
    std::string text;  // the line a user sees for it
};

using EngineEvent = std::variant<HostEvent, ClientEvent, HandshakeEnded, PresenceChanged, AdmissionAsked,
                                 AdmissionSettled, CursorChanged, SessionStats,
                                 InputDropped, ControlChanged, MonitorsReported,
                                 PairCodeIssued, TrustedChanged, ClientSessionChanged,
                                 ClipboardReceived, ClipboardSent, ClipboardRefused, TransferEvent>;

}  // namespace brindle::engine
