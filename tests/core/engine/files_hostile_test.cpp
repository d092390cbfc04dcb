// A hostile controller speaking raw "files" messages at a real host engine: every trick is
// refused with a clear message, nothing lands outside the folder or under a final name half
// written, and the session goes on.
#include <gtest/gtest.h>

#include "core/crypto/crypto.h"
#include "core/engine/controller_handshake.h"
#include "core/files/incoming.h"
#include "core/net/tls.h"
#include "core/protocol/file_payload.h"
#include "handshake_support.h"
#include "support/engine_peer.h"
#include "support/file_tree.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace brindle::engine;
using namespace brindle::protocol;
using namespace std::chrono_literals;
using testing::loopback;
using testing::network;
using testing::Peer;
using testing::listing;

// The digest is lower-case hex, the form the tests put in a fileEnd. Hashing other text gives a
// well-formed but wrong value.
std::string shaOf(const std::string& text) { return files::lowerHex(crypto::sha256(asBytes(text))); }

// This side of a v2 session with every feature, played by hand.
class HostileController {
public:
    // Dials, does TLS, then runs the controller handshake, and gives up with false at the first
    // step that fails. A session admitted without the files feature counts as a failure too, since
    // no test here could use it.
    bool connect(int port, const std::string& code) {
        auto raw = network().dial(loopback(port), Clock::now() + 10s);
        if (!raw) return false;
        auto tls = net::tlsClient(std::move(*raw), {applicationProtocols(ProtocolVersion::v2), {}}, Clock::now() + 10s);
        if (!tls) return false;
        ControllerHandshakeInput in;
        in.code = code;
        in.address = loopback(port);
        // The certificates, the negotiated protocol and the channel binding must all be read
        // before the connection is moved into the framed one below.
        in.peerCertificates = (*tls)->peerCertificates();
        in.version = protocolFromTag((*tls)->negotiatedProtocol()).value();
        in.features = FeatureSet::all();
        in.channelBinding = handshake_support::pakeBinding(**tls);
        conn_ = transport::FramedConn::create(std::move(*tls));
        auto admitted = runControllerHandshake(*conn_, in, *store_.store, reporter_);
        if (!admitted) return false;
        conn_->setProtocol(admitted->protocol);
        return admitted->protocol.has(Feature::files);
    }
    // A test may have cut the link already, so close() can run a second time on the same
    // connection.
    ~HostileController() { cut(); }
    // The link breaks: no word of it goes to the host.
    void cut() {
        // conn_ is null until connect() has got through TLS, so a failed connect can still be torn
        // down.
        if (conn_) conn_->close();
    }

    // A failed ASSERT leaves only this helper, not the test that called it. The caller carries on
    // and must notice the failure by what it gets next.
    void send(WireMessage m) { ASSERT_TRUE(conn_->send(m, 10s)); }
    // Entries and ends go in order with the data, on the bulk lane.
    void bulk(const WireMessage& m) {
        const std::string json = encodeWireMessage(m);
        ASSERT_TRUE(conn_->sendBulk(Bytes(json.begin(), json.end()), Clock::now() + 10s));
    }
    // The index is narrowed to 32 bits and the signed values become unsigned, so pass small,
    // non-negative numbers. Nothing here checks that the chunk fits the entry, which lets a test
    // send too much or too late.
    void chunk(std::int64_t transfer, std::int64_t index, std::int64_t offset, const std::string& data) {
        ASSERT_TRUE(conn_->sendBulk(fileChunkPayload(static_cast<std::uint64_t>(transfer), static_cast<std::uint32_t>(index),
                                                     static_cast<std::uint64_t>(offset), asBytes(data)),
                                    Clock::now() + 10s));
    }
    // The host's next answer of `type` for `transfer`, passing over pings and the rest.
    std::optional<WireMessage> await(MessageType type, std::int64_t transfer) {
        // One deadline covers the whole wait. Pings and other messages do not extend it, so the
        // loop gives up 30 seconds after the call at the latest.
        conn_->setReadDeadline(Clock::now() + 30s);
        for (;;) {
            auto m = conn_->receive();
            if (!m) return std::nullopt;
            // The pong returns the ping's Seq. Pings are answered only while a test is inside
            // await().
            if (m->Type == MessageType::ping && m->Seq) {
                auto pong = messageOfType(MessageType::pong);
                pong.Seq = m->Seq;
                (void)conn_->send(pong, 10s);
            }
            // A message that does not match is dropped for good, so answers must be awaited in the
            // order they are expected.
            if (m->Type == type && m->Transfer == transfer) return *m;
        }
    }
    // Offers one transfer and returns the host's answer.
    std::optional<WireMessage> offer(std::int64_t transfer, std::int64_t count, std::int64_t size) {
        // The name is fixed, which is why the host's event text later speaks of "x". Count and
        // size are only claims: the entries that follow need not honour them.
        auto m = messageOfType(MessageType::fileOffer);
        m.Transfer = transfer;
        m.Count = count;
        m.Size = size;
        m.Name = "x";
        send(m);
        return await(MessageType::fileAnswer, transfer);
    }

private:
    handshake_support::Store store_{"hostile-pc"};
    Reporter reporter_{{}};
    std::shared_ptr<transport::FramedConn> conn_;
};

// The size is what the entry declares, whatever data follows, so a test can make the two disagree.
WireMessage entry(std::int64_t transfer, std::int64_t index, std::string path, std::int64_t size, bool folder = false) {
    auto m = messageOfType(MessageType::fileEntry);
    m.Transfer = transfer;
    m.Index = index;
    m.Path = std::move(path);
    m.Size = size;
    m.Folder = folder;
    return m;
}

WireMessage end(std::int64_t transfer, std::int64_t index, std::string sha) {
    auto m = messageOfType(MessageType::fileEnd);
    m.Transfer = transfer;
    m.Index = index;
    m.Sha256 = std::move(sha);
    return m;
}

class FilesHostile : public ::testing::Test {
protected:
    // Order matters: the inbox path is built from root, the host's setup reads the inbox, and peer
    // comes last so that it is destroyed first and closes its link while the host and the folder
    // still exist.
    testing::TempDir root;
    fs::path inbox = root / "inbox";
    Peer host{"host-pc", network(), nullptr, [this](EngineDeps& d) {
        d.files.receiveDir = inbox;
        // With the limit at the largest 64-bit value, an offer of 2^60 bytes gets past it and is
        // refused for lack of free space instead.
        d.files.limits.maxBytes = ~std::uint64_t{0};
    }};
    HostileController peer;

    void SetUp() override {
        fs::create_directories(inbox);
        ASSERT_TRUE(peer.connect(host.listen(), host.code()));
    }
};

TEST_F(FilesHostile, EveryTrickIsRefusedAndTheSessionGoesOn) {
    using Play = std::function<void(HostileController&, std::int64_t)>;
    // The message is a part of the error text, looked for in the fileDone that ends the transfer.
    struct Case {
        const char* what;
        Play play;
        std::string message;
    };
    // The first five cases need only a bad entry, with no data at all. The NUL case gives its
    // length of 6 explicitly, because a plain literal would stop after "a".
    const std::vector<Case> cases = {
        {"a parent reference", [](auto& p, auto t) { p.bulk(entry(t, 0, "../escaped.txt", 1)); }, "the name \"..\""},
        {"an absolute path", [](auto& p, auto t) { p.bulk(entry(t, 0, "/tmp/escaped.txt", 1)); }, "an absolute path"},
        {"a device name", [](auto& p, auto t) { p.bulk(entry(t, 0, "CON", 1)); }, "the device name \"CON\""},
        {"a NUL byte", [](auto& p, auto t) { p.bulk(entry(t, 0, std::string("a\0.txt", 6), 1)); }, "NUL"},
        {"a 300-character name", [](auto& p, auto t) { p.bulk(entry(t, 0, std::string(300, 'n'), 1)); },
         "longer than 255 bytes"},
        {"less data than declared",
         [](auto& p, auto t) {
             // Eight bytes are declared and three sent. The hash is right for those three, so only
             // the size can be at fault.
             p.bulk(entry(t, 0, "short.txt", 8));
             p.chunk(t, 0, 0, "abc");
             p.bulk(end(t, 0, shaOf("abc")));
         },
         "less data than its declared size"},
        {"more data than declared",
         [](auto& p, auto t) {
             // The third byte is already one too many, so the refusal must come from the chunk
             // itself, without a fileEnd.
             p.bulk(entry(t, 0, "long.txt", 2));
             p.chunk(t, 0, 0, "abc");
         },
         "more data than its declared size"},
        {"a wrong hash",
         [](auto& p, auto t) {
             // Size and data agree here, leaving the hash of a different text as the only thing
             // wrong.
             p.bulk(entry(t, 0, "hash.txt", 3));
             p.chunk(t, 0, 0, "abc");
             p.bulk(end(t, 0, shaOf("abd")));
         },
         "does not match its SHA-256"},
        {"data after the end",
         [](auto& p, auto t) {
             // The file is complete after its end, and the extra chunk starts at offset 3, right
             // behind its last byte. The transfer fails but first.txt stays.
             p.bulk(entry(t, 0, "first.txt", 3));
             p.chunk(t, 0, 0, "abc");
             p.bulk(end(t, 0, shaOf("abc")));
             p.chunk(t, 0, 3, "more");
         },
         "after the end"},
    };
    std::int64_t transfer = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbers stay odd and are not reused: the nine cases take 3 to 19, and the good transfer
        // after them takes 21.
        transfer += 2;
        // Two entries, so the one after the data-after-the-end case is still to come.
        auto answer = peer.offer(transfer, 2, 100);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->OK) << answer->Error;
        c.play(peer, transfer);
        auto done = peer.await(MessageType::fileDone, transfer);
        ASSERT_TRUE(done);
        EXPECT_FALSE(done->OK);
        EXPECT_NE(done->Error.find(c.message), std::string::npos) << done->Error;
        // The host's own log must report the failure in exactly the words the controller was sent.
        auto told = host.log().waitTransfer(
            [&](const TransferEvent& e) { return e.incoming && e.state == TransferState::failed && e.error == done->Error; });
        EXPECT_TRUE(told);
        // Only a file that was whole before the refusal is kept.
        auto left = listing(inbox);
        std::erase(left, "first.txt");
        // The streamed front() is evaluated only when the check fails, so it does not touch an
        // empty list.
        EXPECT_TRUE(left.empty()) << left.front();
        // The listing of root counts the inbox folder itself, hence the 1. With an empty inbox it
        // is 1 against 0 + 1, and a file beside the inbox would make it 2.
        EXPECT_EQ(listing(root.path()).size(), listing(inbox).size() + 1) << "written outside the folder";
    }

    // After all that, a good transfer still lands.
    transfer += 2;
    ASSERT_TRUE(peer.offer(transfer, 1, 5)->OK);
    peer.bulk(entry(transfer, 0, "fine.txt", 5));
    peer.chunk(transfer, 0, 0, "fine!");
    peer.bulk(end(transfer, 0, shaOf("fine!")));
    auto done = peer.await(MessageType::fileDone, transfer);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->OK) << done->Error;
    EXPECT_TRUE(fs::exists(inbox / "fine.txt"));
}

TEST_F(FilesHostile, AFloodOfOffersIsRefusedPastTheBoundAndCostsTheSessionNothing) {
    std::vector<std::int64_t> open;
    int refused = 0;
    // The loop makes 40 offers, numbered 1 to 79. No entries follow, so each accepted transfer
    // stays open and keeps its place.
    for (std::int64_t t = 1; t < 1 + 2 * 40; t += 2) {
        auto answer = peer.offer(t, 1, 10);
        ASSERT_TRUE(answer);
        if (answer->OK) {
            open.push_back(t);
        } else {
            ++refused;
            EXPECT_EQ(answer->Error, "Too many transfers at once");
        }
    }
    EXPECT_EQ(open.size(), kMaxTransfersEachWay);
    EXPECT_EQ(refused, 40 - static_cast<int>(kMaxTransfersEachWay));
    // The wrong side's numbers and repeats are refused too.
    EXPECT_FALSE(peer.offer(open.front(), 1, 10)->OK);
    // The cancels get no awaited reply. If places were still taken, the offers below would fail
    // with the wrong reason.
    for (auto t : open) {
        auto cancel = messageOfType(MessageType::fileCancel);
        cancel.Transfer = t;
        cancel.Error = "never mind";
        peer.send(cancel);
    }
    // Room again once they are gone, but still not for offers past the bounds or the free space.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> bounds = {
        {1, std::int64_t{1} << 60, "Not enough free space"}, {1000000, 1, "Too many files"}, {0, 1, "malformed"}};
    // The numbers go on from 1003, well clear of the 1 to 79 used above, so none is refused as a
    // repeat.
    std::int64_t t = 1001;
    for (const auto& [count, size, why] : bounds) {
        auto answer = peer.offer(t += 2, count, size);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->OK);
        EXPECT_NE(answer->Error.find(why), std::string::npos) << answer->Error;
    }
    auto again = peer.offer(t += 2, 1, 3);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->OK) << again->Error;
    // Accepted offers alone must create nothing in the inbox.
    EXPECT_TRUE(listing(inbox).empty());
}

// The link breaks mid-file and mid-folder: the host removes what it had and says so.
TEST_F(FilesHostile, ALinkBrokenMidwayLeavesNoPartialFile) {
    auto mark = host.log().mark();
    // Four entries are promised and three sent, so the transfer cannot finish before the cut.
    ASSERT_TRUE(peer.offer(1, 4, 100)->OK);
    peer.bulk(entry(1, 0, "whole.txt", 2));
    peer.chunk(1, 0, 0, "ok");
    peer.bulk(end(1, 0, shaOf("ok")));
    peer.bulk(entry(1, 1, "Folder", 0, true));
    peer.bulk(entry(1, 2, "Folder/half.bin", 50));
    peer.chunk(1, 2, 0, "0123456789");
    // Waiting for whole.txt makes sure it was finished before the link goes. Nothing waits for
    // half.bin, which has 10 of its 50 bytes sent.
    ASSERT_TRUE(host.log().waitTransfer([](const TransferEvent& e) { return e.file == "whole.txt"; }, mark));
    peer.cut();
    auto ended = host.log().waitTransfer(
        [](const TransferEvent& e) { return e.incoming && e.state != TransferState::running; }, mark);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, TransferState::cancelled);
    EXPECT_EQ(ended->text, "Receiving \"x\" cancelled: the session ended");
    // Folder goes as well, though its own entry was complete. Only the file that passed its end
    // check remains.
    EXPECT_EQ(listing(inbox), std::vector<std::string>{"whole.txt"});
}

}  // namespace
}  // namespace brindle
