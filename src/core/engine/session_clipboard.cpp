/*
 * Shares clipboard items between this PC and a session's peer, both ways. Outgoing items wait in a
 * single slot, pending_, from which a sender thread announces them and sends them in pieces.
 * Incoming messages enter through handle, which gathers one item at a time, checks it and delivers
 * it. Digests of the last item received and the last one sent, guarded by mu_, keep a copy from
 * bouncing between the two PCs. For a hosting PC, one local clipboard is fanned out to the
 * attached sessions and is watched only while there are some.
 */
#include "core/engine/session_clipboard.h"

#include <algorithm>
#include <utility>

#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/protocol/clipboard_payload.h"

namespace brindle::engine {

using protocol::MessageType;

namespace {

// A refusal's text from the peer is shown, never read; this much of it is kept.
constexpr std::size_t kMaxReasonLength = 200;

std::string overBound(std::uint64_t size, std::int64_t bound) {
    return clipboard::byteSize(size) + " is over the limit of " + clipboard::byteSize(static_cast<std::uint64_t>(bound));
}

}  // namespace

// Zero or a negative setting means the default; a larger setting than kMaxClipboardBound is cut
// down to it.
std::int64_t clipboardBound(std::int64_t configured) {
    if (configured <= 0) return clipboard::kDefaultMaxItemBytes;
    return std::min(configured, kMaxClipboardBound);
}

// sender_ starts running sendLoop as soon as it is initialised, so the members that loop uses must
// be initialised before it.
SessionClipboard::SessionClipboard(std::shared_ptr<transport::FramedConn> conn, bool asHost, std::string peerName,
                                   const Reporter& reporter, std::int64_t maxBytes, bool sharing,
                                   std::function<void(const clipboard::Item&)> deliver)
    : conn_(std::move(conn)),
      asHost_(asHost),
      peerName_(std::move(peerName)),
      reporter_(reporter),
      maxBytes_(clipboardBound(maxBytes)),
      deliver_(std::move(deliver)),
      sharing_(sharing),
      sender_([this] { sendLoop(); }) {}

SessionClipboard::~SessionClipboard() {
    // Set before the join, or the sender would wait on for ever; an item being sent is broken off
    // between two pieces.
    stopped_.set();
    sender_.join();
}

void SessionClipboard::setSharing(bool on) {
    sharing_ = on;
    if (on) return;
    std::lock_guard lk(mu_);
    // The sender may still wake up afterwards; it finds the slot empty and sends nothing.
    pending_.reset();
}

// True means the item was queued, not that it was sent. A newer item overwrites one still waiting,
// so of three quick copies the peer may get just the last.
bool SessionClipboard::offer(clipboard::Item item) {
    if (!sharing_) return false;
    const Digest digest = crypto::sha256(item.data);
    {
        std::lock_guard lk(mu_);
        // What the peer gave us, coming back from our own clipboard, or the same copy again.
        if (fromPeer_ == digest || toPeer_ == digest) return false;
        pending_ = std::move(item);
        pendingDigest_ = digest;
    }
    // Raised after the slot is filled, so the sender finds the item when it wakes.
    wake_.raise();
    return true;
}

void SessionClipboard::sendLoop() {
    // Ends with the session: the destructor sets stopped_.
    while (waitAny({&stopped_, &wake_}) == 1) {
        std::optional<clipboard::Item> item;
        {
            std::lock_guard lk(mu_);
            // Emptied under the lock but sent outside it, so offer does not wait for the network.
            item = std::exchange(pending_, std::nullopt);
            // Told before it goes, so the same copy offered meanwhile is not sent twice.
            if (item) toPeer_ = pendingDigest_;
        }
        if (item) sendItem(*item);
    }
}

// Runs on the sender thread. Items that are too large or fail the check are reported to the user
// here and are not announced to the peer.
void SessionClipboard::sendItem(const clipboard::Item& item) {
    const std::string what = clipboard::describeItem(item);
    auto notSent = [&](const std::string& reason) {
        report(ClipboardRefused{"Clipboard not sent to " + peerName_ + ": " + reason, asHost_, peerName_, false, true,
                                reason});
    };
    if (item.data.empty()) return;  // an empty clipboard is nothing to share
    if (static_cast<std::int64_t>(item.data.size()) > maxBytes_) return notSent(what + " of " + overBound(item.data.size(), maxBytes_));
    if (auto st = clipboard::checkItem(item); !st) return notSent(st.error().message());

    const std::int64_t id = nextID_.load();
    // Numbers run from 1 to kMaxClipID and start again at 1. Zero is left out because the
    // receiving side uses it for "no item coming in".
    nextID_ = id == protocol::kMaxClipID ? 1 : id + 1;
    protocol::WireMessage announce = protocol::messageOfType(MessageType::clipboard);
    announce.ClipID = id;
    announce.ClipFormat = item.format;
    announce.ClipSize = static_cast<std::int64_t>(item.data.size());
    if (!conn_->send(announce)) return;
    for (std::size_t at = 0; at < item.data.size(); at += protocol::kMaxClipboardChunk) {
        // A newer copy, a refusal or the session's end: the rest of this one is not wanted.
        if (stopped_.isSet() || wake_.pending() || refusedByPeer_.load() == id) return;
        // The last piece is shorter: an item one byte longer than two full chunks goes as two full
        // pieces and one of a single byte.
        const std::size_t n = std::min(protocol::kMaxClipboardChunk, item.data.size() - at);
        protocol::WireMessage chunk;
        chunk.Type = MessageType::clipboardData;
        chunk.Frame = protocol::clipboardChunk(id, at, ByteView(item.data).subspan(at, n));
        if (!conn_->send(chunk)) return;
    }
    // Tells that the last piece was handed to the connection; the peer may still refuse the item
    // afterwards.
    report(ClipboardSent{"Clipboard sent to " + peerName_ + ": " + what, asHost_, peerName_, item.format,
                         item.data.size()});
}

// False means the message is not about the clipboard and is left to the caller.
bool SessionClipboard::handle(const protocol::WireMessage& m) {
    switch (m.Type) {
    case MessageType::clipboard:
        onAnnounce(m);
        return true;
    case MessageType::clipboardData:
        onChunk(m);
        return true;
    case MessageType::clipboardRefused:
        onRefused(m);
        return true;
    default:
        return false;
    }
}

// Drops the item being gathered and tells the peer why. With an id out of range, such as 0, there
// is nothing the peer could match, so no message goes out.
void SessionClipboard::refuse(std::int64_t id, const std::string& reason, bool tellUser) {
    // A piece of it still on its way is dropped quietly.
    inID_ = 0;
    inData_ = Bytes();
    if (id >= 1 && id <= protocol::kMaxClipID) {
        auto no = protocol::messageOfType(MessageType::clipboardRefused);
        no.ClipID = id;
        no.Error = reason;
        // Never waits behind a full queue: the receiving thread must go on reading.
        (void)conn_->send(no, std::chrono::seconds(0));
    }
    if (tellUser)
        report(ClipboardRefused{"Clipboard from " + peerName_ + " refused: " + reason, asHost_, peerName_, false, false,
                                reason});
}

void SessionClipboard::onAnnounce(const protocol::WireMessage& m) {
    // A new item replaces one still coming in: the peer's clipboard moved on.
    inID_ = 0;
    inData_ = Bytes();
    if (m.ClipID < 1 || m.ClipID > protocol::kMaxClipID) return refuse(0, "the item has no valid number", true);
    // The peer is told, but the user here sees no event.
    if (!sharing_) return refuse(m.ClipID, "clipboard sharing is off", false);
    if (!clipboard::knownFormat(m.ClipFormat)) return refuse(m.ClipID, "the format is not supported", true);
    if (m.ClipSize < 1) return refuse(m.ClipID, "the item is empty", true);
    // Checked before anything is set aside for it.
    if (m.ClipSize > maxBytes_) return refuse(m.ClipID, overBound(static_cast<std::uint64_t>(m.ClipSize), maxBytes_), true);
    // From here on pieces with this number are accepted. The space reserved below is at most
    // maxBytes_, as the size was checked above.
    inID_ = m.ClipID;
    inFormat_ = m.ClipFormat;
    inSize_ = static_cast<std::size_t>(m.ClipSize);
    inData_.reserve(inSize_);
}

void SessionClipboard::onChunk(const protocol::WireMessage& m) {
    auto chunk = protocol::parseClipboardChunk(m.Frame);
    if (!chunk) return;  // the decoder let only well-formed pieces through
    // Pieces of an item refused here or replaced by a newer one.
    if (chunk->id != inID_) return;
    // Pieces must arrive in order without gaps. With 6 of 10 bytes held, the next must start at
    // offset 6 and bring at most 4. The subtraction cannot wrap, since inData_ is kept no longer
    // than inSize_.
    if (chunk->offset != inData_.size() || chunk->data.size() > inSize_ - inData_.size())
        return refuse(chunk->id, "its pieces did not fit together", true);
    inData_.insert(inData_.end(), chunk->data.begin(), chunk->data.end());
    if (inData_.size() < inSize_) return;

    auto item = std::make_shared<clipboard::Item>(clipboard::Item{inFormat_, std::exchange(inData_, Bytes())});
    // Cleared once the item is complete, so a further piece with this number no longer matches;
    // the number is kept for a refusal below.
    const std::int64_t id = std::exchange(inID_, 0);
    if (auto st = clipboard::checkItem(*item); !st) return refuse(id, st.error().message(), true);
    {
        std::lock_guard lk(mu_);
        // Noted before delivery: delivering may change the local clipboard, and that change can
        // come straight back through offer, which must recognise it. The lock is released first
        // because offer takes it too.
        fromPeer_ = crypto::sha256(item->data);
    }
    if (deliver_) deliver_(*item);
    report(ClipboardReceived{"Clipboard from " + peerName_ + ": " + clipboard::describeItem(*item), asHost_, peerName_,
                             std::move(item)});
}

void SessionClipboard::onRefused(const protocol::WireMessage& m) {
    if (m.ClipID < 1 || m.ClipID > protocol::kMaxClipID) return;
    // Read by the sender thread between pieces. It stops only the item with this number, so a late
    // refusal of an earlier item leaves the current one running.
    refusedByPeer_ = m.ClipID;
    const std::string reason = printableText(m.Error.empty() ? "no reason given" : m.Error, kMaxReasonLength);
    report(ClipboardRefused{peerName_ + " refused the clipboard: " + reason, asHost_, peerName_, true, true, reason});
}

// local must not be null: it is used without a check.
HostClipboard::HostClipboard(std::shared_ptr<clipboard::Clipboard> local) : local_(std::move(local)) {}

// The watch callback holds a plain pointer to this object, so it is removed first.
HostClipboard::~HostClipboard() { local_->watch({}); }

void HostClipboard::offerToSessions(const clipboard::Item& item) {
    std::vector<std::shared_ptr<SessionClipboard>> live;
    {
        // The lock covers only the collecting of live sessions. The shared pointers keep them
        // alive while the item is offered outside it.
        std::lock_guard lk(mu_);
        for (auto& w : sessions_)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->offer(item);
}

void HostClipboard::attach(const std::shared_ptr<SessionClipboard>& session) {
    // Held across both the list change and the watch call. Otherwise a detach of the last session
    // could remove the watch that a new attach had just set. mu_ is not held during watch, as the
    // callback locks it.
    std::lock_guard order(orderMu_);
    bool first;
    {
        std::lock_guard lk(mu_);
        // Sessions that ended without detach are cleared out first, so a list of dead ones counts
        // as empty and the watch is set again.
        std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
        first = sessions_.empty();
        sessions_.push_back(session);
    }
    if (first) local_->watch([this](clipboard::Item item) { offerToSessions(item); });
}

void HostClipboard::detach(const std::shared_ptr<SessionClipboard>& session) {
    std::lock_guard order(orderMu_);
    bool last;
    {
        std::lock_guard lk(mu_);
        std::erase_if(sessions_, [&](const auto& w) {
            auto s = w.lock();
            return !s || s == session;
        });
        last = sessions_.empty();
    }
    if (last) local_->watch({});
}

}  // namespace brindle::engine
