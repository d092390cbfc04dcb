// A hostile sender of clipboard items, one SessionClipboard away over framed connections: every
// announcement or piece that breaks the rules is refused with a clear message to the sender and
// a line here, nothing is handed on, and the next good item still crosses.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/engine/session_clipboard.h"
#include "core/protocol/clipboard_payload.h"
#include "support/fake_stream.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::protocol;
using namespace std::chrono_literals;

constexpr std::int64_t kBound = 1024;

WireMessage announce(std::int64_t id, std::string format, std::int64_t size) {
    WireMessage m = messageOfType(MessageType::clipboard);
    m.ClipID = id;
    m.ClipFormat = std::move(format);
    m.ClipSize = size;
    return m;
}

WireMessage piece(std::int64_t id, std::size_t offset, std::string_view data) {
    WireMessage m;
    m.Type = MessageType::clipboardData;
    m.Frame = clipboardChunk(id, offset, ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    return m;
}

// The receiving side: a SessionClipboard reading its connection on a thread of its own.
struct Receiver {
    Receiver() {
        auto link = testing::makeFakeStreamPair();
        mine = transport::FramedConn::create(link.a->handle());
        peer = transport::FramedConn::create(link.b->handle());
        const SessionProtocol on{ProtocolVersion::v2, FeatureSet{Feature::clipboard}};
        mine->setProtocol(on);
        peer->setProtocol(on);
        engine::EngineCallbacks cb;
        cb.Event = [this](const EngineEvent& e) {
            std::lock_guard lk(mu);
            if (auto* r = std::get_if<ClipboardRefused>(&e)) refusedLines.push_back(r->text);
        };
        reporter.emplace(cb);
        clip.emplace(mine, false, "Hostile PC", *reporter, kBound, true, [this](const clipboard::Item& item) {
            std::lock_guard lk(mu);
            delivered.push_back(item);
            cv.notify_all();
        });
        reader = std::thread([this] {
            while (auto m = mine->receive()) clip->handle(*m);
        });
    }
    ~Receiver() {
        peer->close();
        mine->close();
        reader.join();
    }
    // The next refusal the sender reads.
    std::optional<WireMessage> refusal() {
        for (;;) {
            auto m = peer->receive();
            if (!m) return std::nullopt;
            if (m->Type == MessageType::clipboardRefused) return *m;
        }
    }
    // Sends `messages`, then what was handed on once something was (nothing at the deadline).
    std::vector<clipboard::Item> sendThenDelivered(const std::vector<WireMessage>& messages) {
        for (const auto& m : messages)
            if (!peer->send(m)) return {};
        std::unique_lock lk(mu);
        cv.wait_for(lk, 60s, [&] { return !delivered.empty(); });
        return delivered;
    }

    std::shared_ptr<transport::FramedConn> mine, peer;
    std::optional<Reporter> reporter;
    std::optional<SessionClipboard> clip;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<clipboard::Item> delivered;
    std::vector<std::string> refusedLines;
    std::thread reader;
};

TEST(ClipboardHostile, EveryBrokenItemIsRefusedAndTheNextGoodOneCrosses) {
    const std::string text(clipboard::kTextFormat), png(clipboard::kPngFormat);
    struct Case {
        const char* name;
        std::vector<WireMessage> sent;
        std::string reason;
    } cases[] = {
        {"over the bound", {announce(1, text, kBound + 1)}, "1.0 KiB is over the limit of 1.0 KiB"},
        {"far over the bound", {announce(2, text, std::int64_t{1} << 40)}, "1048576.0 MiB is over the limit of 1.0 KiB"},
        {"an unknown format", {announce(3, "application/x-sh", 4)}, "the format is not supported"},
        {"empty", {announce(4, text, 0)}, "the item is empty"},
        {"a piece out of place", {announce(5, text, 6), piece(5, 3, "abc")}, "its pieces did not fit together"},
        {"more than announced", {announce(6, text, 2), piece(6, 0, "abc")}, "its pieces did not fit together"},
        {"text that is not UTF-8", {announce(7, text, 3), piece(7, 0, "a\xff" "b")}, "the text is not valid UTF-8"},
        {"an image that is not PNG", {announce(8, png, 4), piece(8, 0, "GIF8")}, "the image is not a PNG"},
    };
    Receiver r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A piece of nothing announced is ignored, quietly.
        ASSERT_TRUE(r.peer->send(piece(99, 0, "stray")));
        for (const auto& m : c.sent) ASSERT_TRUE(r.peer->send(m));
        auto refused = r.refusal();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->ClipID, c.sent.front().ClipID);
        EXPECT_EQ(refused->Error, c.reason);
    }
    // The rest of a refused item's pieces are ignored; a new item after it crosses whole.
    EXPECT_EQ(r.sendThenDelivered({piece(6, 2, "c"), announce(10, text, 5), piece(10, 0, "he"), piece(10, 2, "llo")}),
              (std::vector{clipboard::Item{text, Bytes{'h', 'e', 'l', 'l', 'o'}}}));
    std::lock_guard lk(r.mu);
    ASSERT_EQ(r.refusedLines.size(), std::size(cases));
    EXPECT_EQ(r.refusedLines[0], "Clipboard from Hostile PC refused: 1.0 KiB is over the limit of 1.0 KiB");
}

// An announcement replaced by a newer one before its pieces came: the newer one wins.
TEST(ClipboardHostile, ANewerAnnouncementAbandonsAnItemComingIn) {
    Receiver r;
    const std::string text(clipboard::kTextFormat);
    EXPECT_EQ(r.sendThenDelivered({announce(1, text, 6), piece(1, 0, "old"), announce(2, text, 3), piece(1, 3, "old"),
                                   piece(2, 0, "new")}),
              (std::vector{clipboard::Item{text, Bytes{'n', 'e', 'w'}}}));
    std::lock_guard lk(r.mu);
    EXPECT_TRUE(r.refusedLines.empty());
}

}  // namespace
}  // namespace brindle
