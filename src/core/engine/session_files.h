#pragma once
// Files and folders sent either way over a session with v2 "files" (docs/PROTOCOL.md): the
// controller sends to its host, the host's user to the controller of the active session. A
// sender thread per outgoing transfer reads, hashes and queues the data on the connection's
// bulk lane, which keeps it behind pictures and input; an incoming transfer's thread writes,
// hashes and flushes what the session reads for it. Everything is told as TransferEvent.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/base/task_group.h"
#include "core/engine/events.h"
#include "core/engine/reporter.h"
#include "core/files/file_ops.h"
#include "core/files/incoming.h"
#include "core/protocol/wire_message.h"
#include "core/transport/framed_conn.h"

namespace brindle::engine {

// Which way a transfer goes: over this PC's controller session to its host, or over this PC's
// host session to its controller.
enum class FileSide { toHost, toController };

struct FileSettings {
    // Where received files land; empty: this PC takes no files.
    std::filesystem::path receiveDir;
    bool refuse = false;  // every offer is refused ("files refused by its user")
    files::IncomingLimits limits{};
    std::shared_ptr<files::FileOps> ops{};  // empty: the portable calls
};

// At most this many transfers each way per session; more offers are refused.
inline constexpr std::size_t kMaxTransfersEachWay = 4;
inline constexpr Clock::duration kFileAnswerWait = std::chrono::seconds(30);
inline constexpr Clock::duration kFileDoneWait = std::chrono::minutes(2);
inline constexpr Clock::duration kBulkPieceWait = std::chrono::seconds(30);
inline constexpr Clock::duration kFileControlWait = std::chrono::seconds(5);
inline constexpr Clock::duration kProgressInterval = std::chrono::milliseconds(250);
// Data bytes per chunk payload: more than before on a fast path, where fewer pieces cost less,
// but under the allocator's 128 KiB limit for handing out mapped memory, whose page faults on
// every piece cost more than the pieces save; smaller on a slow path, so that a typed key waits
// at most about kChunkWait behind one.
inline constexpr std::size_t kFileChunkBytes = 112 * 1024;
inline constexpr std::size_t kSmallFileChunkBytes = 16 * 1024;
inline constexpr Clock::duration kChunkWait = std::chrono::milliseconds(20);
// For a path measured at `pathRate` bytes per second (0: never found slow).
std::size_t chunkBytes(double pathRate);

using protocol::isFileMessage;

class FileTransfers;

// One session's transfers, both ways. The session hands it every file message it reads, on its
// receive thread, and calls end() when the session is over.
class FilesLink : public std::enable_shared_from_this<FilesLink> {
public:
    FilesLink(FileTransfers& owner, FileSide side, std::shared_ptr<transport::FramedConn> conn, std::string peerID,
              std::string peerName);
    ~FilesLink();

    void onMessage(protocol::WireMessage message);
    // Cancels every transfer of the session ("the session ended") and waits for none.
    void end();

private:
    friend class FileTransfers;
    struct Outgoing;
    struct Incoming;

    Result<std::uint64_t> start(std::vector<std::filesystem::path> paths);
    bool cancel(std::uint64_t localID, const std::string& why);
    void runSender(const std::shared_ptr<Outgoing>& out);
    Status sendEntries(Outgoing& out);
    bool interrupted(Outgoing& out);

    void onOffer(const protocol::WireMessage& m);
    // Queues what the session read for the transfer's own thread (a cancel acts at once).
    void onIncomingMessage(protocol::WireMessage m);
    void runReceiver(const std::shared_ptr<Incoming>& in);
    void applyIncoming(const std::shared_ptr<Incoming>& in, protocol::WireMessage m);
    static void stopReceiver(Incoming& in);
    void onOutgoingAnswer(const protocol::WireMessage& m);
    // Aborts and forgets an incoming transfer, telling the peer `answer` when set.
    void dropIncoming(std::int64_t wireID, TransferState state, const std::string& error,
                      std::optional<protocol::WireMessage> answer);
    void tellPeer(const protocol::WireMessage& m);

    TransferEvent eventOf(const Outgoing& out, TransferState state) const;
    TransferEvent eventOf(const Incoming& in, TransferState state) const;
    void progress(Outgoing& out, bool force);

    FileTransfers& owner_;
    const FileSide side_;
    const std::shared_ptr<transport::FramedConn> conn_;
    const std::string peerID_, peerName_;
    OneShot ended_;

    std::mutex mu_;
    std::int64_t nextWire_;  // this side's transfer numbers: the controller's odd, the host's even
    std::map<std::int64_t, std::shared_ptr<Outgoing>> outgoing_;  // by wire id
    std::map<std::int64_t, std::shared_ptr<Incoming>> incoming_;  // by wire id
};

// The engine's transfers: which session each way is the current one, ids, settings.
class FileTransfers {
public:
    FileTransfers(const Reporter& reporter, TaskGroup& tasks, FileSettings settings);

    // A session with "files" on began; nothing for one without.
    std::shared_ptr<FilesLink> attach(FileSide side, const std::shared_ptr<transport::FramedConn>& conn,
                                      const protocol::SessionProtocol& protocol, std::string peerID,
                                      std::string peerName);
    // The session ended: its transfers are cancelled.
    void detach(const std::shared_ptr<FilesLink>& link);

    // Offers `paths` over the current session that way; the id of the transfer, or why not.
    [[nodiscard]] Result<std::uint64_t> send(FileSide side, std::vector<std::filesystem::path> paths);
    // Cancels a transfer either way; false when none has that id.
    bool cancel(std::uint64_t transfer);
    // Whether a session that way has "files" on now.
    bool canSend(FileSide side) const;

    FileSettings settings() const;
    void setSettings(FileSettings settings);

private:
    friend class FilesLink;
    std::uint64_t newID() { return nextID_.fetch_add(1); }
    void report(TransferEvent e) const { reporter_.event(std::move(e)); }

    const Reporter& reporter_;
    TaskGroup& tasks_;
    std::atomic<std::uint64_t> nextID_{1};
    mutable std::mutex mu_;
    FileSettings settings_;
    std::shared_ptr<FilesLink> toHost_, toController_;
};

}  // namespace brindle::engine
