#pragma once
// v2 "clipboard" on one session, the same on both sides: local items go out on a thread of
// their own as an announcement and pieces of at most 64 KiB through the control queue (so
// input and pings pass between them); the peer's items are checked, put together and handed
// on whole. What came from the peer is never sent back to it.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/signal.h"
#include "core/clipboard/clipboard.h"
#include "core/engine/reporter.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

// The largest bound a configuration may set; more is taken as this.
inline constexpr std::int64_t kMaxClipboardBound = 256 * 1024 * 1024;
// The bound of a configuration's "clipboardMaxBytes": the default when unset or not positive.
[[nodiscard]] std::int64_t clipboardBound(std::int64_t configured);

class SessionClipboard {
public:
    // `asHost`: which side of the session this PC is (the events say it). `deliver` gets each
    // whole item from the peer, on the receiving thread. Sharing starts as `sharing`.
    SessionClipboard(std::shared_ptr<transport::FramedConn> conn, bool asHost, std::string peerName,
                     const Reporter& reporter, std::int64_t maxBytes, bool sharing,
                     std::function<void(const clipboard::Item&)> deliver);
    // Stops sending and joins the sending thread.
    ~SessionClipboard();
    SessionClipboard(const SessionClipboard&) = delete;
    SessionClipboard& operator=(const SessionClipboard&) = delete;

    // While off, local items are not sent and the peer's are refused ("clipboard sharing is off").
    void setSharing(bool on);
    bool sharing() const { return sharing_.load(); }
    // This PC's clipboard changed. Returns at once; a newer item replaces one not yet sent.
    // False when it is not sent: sharing is off, or it is what the peer gave this PC (the
    // front end setting it here) or what was sent to it last.
    bool offer(clipboard::Item item);
    // Takes a "clipboard", kind 6 or "clipboardRefused" message from the peer (on the session's
    // receiving thread); false for any other message.
    bool handle(const protocol::WireMessage& m);

private:
    using Digest = std::array<std::uint8_t, 32>;
    void sendLoop();
    void sendItem(const clipboard::Item& item);
    void onAnnounce(const protocol::WireMessage& m);
    void onChunk(const protocol::WireMessage& m);
    void onRefused(const protocol::WireMessage& m);
    // Tells the peer its item `id` is not taken, and this side's user why.
    void refuse(std::int64_t id, const std::string& reason, bool tellUser);
    void report(EngineEvent e) const { reporter_.event(std::move(e)); }

    const std::shared_ptr<transport::FramedConn> conn_;
    const bool asHost_;
    const std::string peerName_;
    const Reporter& reporter_;
    const std::int64_t maxBytes_;
    const std::function<void(const clipboard::Item&)> deliver_;
    std::atomic<bool> sharing_;

    std::mutex mu_;
    std::optional<clipboard::Item> pending_;  // under mu_
    Digest pendingDigest_{};                  // under mu_
    // The last item the peer sent whole, and the last one sent to it: an offer of either is
    // not sent (an echo of what came in, or the same copy told twice).
    std::optional<Digest> fromPeer_, toPeer_;  // under mu_
    OneSlot wake_;
    OneShot stopped_;
    std::atomic<std::int64_t> refusedByPeer_{0};  // the id of our item the peer refused
    std::atomic<std::int64_t> nextID_{1};         // the next id the sending thread gives

    // The receiving thread's: the item coming in.
    std::int64_t inID_ = 0;
    std::string inFormat_;
    std::size_t inSize_ = 0;
    Bytes inData_;

    // Last: started once everything above is in place. A plain thread (libc++ has no jthread).
    std::thread sender_;
};

// The host's clipboard shared with the sessions that turned "clipboard" on: its changes go to
// each of them, and what a controller sends becomes the host's clipboard. It is watched only
// while such a session runs: nobody's copies are read for no one.
class HostClipboard {
public:
    explicit HostClipboard(std::shared_ptr<clipboard::Clipboard> local);
    ~HostClipboard();
    void attach(const std::shared_ptr<SessionClipboard>& session);
    void detach(const std::shared_ptr<SessionClipboard>& session);
    void own(const clipboard::Item& item) { local_->own(item); }

private:
    void offerToSessions(const clipboard::Item& item);

    const std::shared_ptr<clipboard::Clipboard> local_;
    // Orders attach and detach with their watch calls; the watcher itself takes only mu_.
    std::mutex orderMu_;
    std::mutex mu_;
    std::vector<std::weak_ptr<SessionClipboard>> sessions_;  // under mu_
};

}  // namespace brindle::engine
