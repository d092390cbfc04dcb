// The picture forms of protocol v2 as the host sends them and a controller's canvas applies
// them: moves for scrolled or dragged content, lossless tiles for text and interfaces, and
// lossy regions sent again exactly once they stand still.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/host/frame_sender.h"
#include "core/protocol/lossless_payload.h"
#include "core/protocol/move_payload.h"
#include "core/protocol/wire_message.h"
#include "core/viewer/remote_canvas.h"
#include "support/codec_images.h"

namespace brindle {
namespace {

using namespace brindle::host;
using namespace brindle::protocol;
using namespace std::chrono_literals;
using testing::Pixel;

// Lines of text-like marks, 13 rows each, different on every line and every row.
RGBAImage textPicture(int w, int h, int firstLine = 0) {
    return testing::paintedImage(w, h, [firstLine](int x, int y) {
        const int line = y / 13 + firstLine, row = y % 13;
        std::mt19937 rng(static_cast<unsigned>(line * 7919 + (x / 2) * 131 + row));
        const bool ink = row > 1 && row < 11 && x % 6 < 5 && rng() % 3 == 0;
        return ink ? Pixel{20, 20, 30} : Pixel{235, 235, 225};
    });
}

struct Part {
    Bytes payload;
    Rect rect;
};

class KeepingSink final : public FrameSink {
public:
    std::vector<Part> parts;
    std::size_t pendingCount() override { return 0; }
    std::pair<bool, bool> waitDrainOrKick(OneShot&, OneSlot&, Clock::duration) override { return {false, true}; }
    DroppedRegions takePending() override { return {}; }
    Status offerCapture(std::shared_ptr<const Bytes> payload, Rect rect, bool) override {
        parts.push_back({*payload, rect});
        return ok();
    }
    std::optional<Error> err() override { return std::nullopt; }
    Clock::duration lastWrite() override { return 1ms; }
};

// Largest difference of any channel between the canvas and `want`.
int worstDifference(const stream::RemoteFrame& got, const RGBAImage& want) {
    int worst = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const std::uint8_t* g = got.BGRA.data() + (std::size_t(y) * got.Width + x) * 4;
            const std::uint8_t* w = want.pixels.data() + std::size_t(y) * want.stride + std::size_t(x) * 4;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(g[2 - c]) - int(w[c])));
        }
    return worst;
}

// Sends `before` then `after` through one pipeline state speaking `spoken`, and applies every
// part to a canvas as a controller would; returns the parts of the second frame.
struct Sent {
    std::vector<Part> second;
    std::shared_ptr<const stream::RemoteFrame> shown;
};
Sent sendTwo(const RGBAImage& before, const RGBAImage& after, const SessionProtocol& spoken,
            const std::optional<std::vector<Rect>>& changed = std::nullopt) {
    KeepingSink sink;
    PipelineState state;
    state.protocol = spoken;
    input::PointerState pointer;
    const auto t0 = Clock::now();
    EXPECT_TRUE(streamHostFrameResend(sink, before, state, {}, pointer, t0));
    const std::size_t first = sink.parts.size();
    EXPECT_TRUE(streamHostFrameResend(sink, after, state, {}, pointer, t0 + 100ms, changed));
    viewer::RemoteCanvas canvas;
    Sent run;
    for (std::size_t i = 0; i < sink.parts.size(); ++i) {
        auto msg = decodeWirePayload(sink.parts[i].payload, spoken);
        EXPECT_TRUE(msg) << msg.error().message();
        if (!msg) continue;
        auto shown = canvas.applyMessage(*msg);
        EXPECT_TRUE(shown) << shown.error().message();
        if (shown && *shown) run.shown = *shown;
        if (i >= first) run.second.push_back(sink.parts[i]);
    }
    return run;
}

TEST(V2Picture, AScrollGoesAsAMoveAndOnlyTheNewLinesAsTiles) {
    const RGBAImage before = textPicture(640, 480), after = textPicture(640, 480, 2);  // up by two lines
    const SessionProtocol v2{ProtocolVersion::v2, {Feature::moves}};
    Sent scrolled = sendTwo(before, after, v2);
    ASSERT_FALSE(scrolled.second.empty());
    ASSERT_EQ(scrolled.second.front().payload[0], kMovesPayloadKind);
    auto moves = parseMoves(scrolled.second.front().payload).value();
    ASSERT_EQ(moves.moves.size(), 1u);
    EXPECT_EQ(moves.moves[0].srcY - moves.moves[0].dstY, 26);
    ASSERT_TRUE(scrolled.shown);
    EXPECT_LE(worstDifference(*scrolled.shown, after), 40) << "the controller shows another picture";

    // Without the feature the same scroll is all tiles, and many more bytes.
    Sent v1 = sendTwo(before, after, SessionProtocol{});
    std::size_t bytesV1 = 0, bytesV2 = 0;
    for (const auto& p : v1.second) {
        EXPECT_NE(p.payload[0], kMovesPayloadKind);
        bytesV1 += p.payload.size();
    }
    for (const auto& p : scrolled.second) bytesV2 += p.payload.size();
    EXPECT_LT(bytesV2 * 4, bytesV1);
    ASSERT_TRUE(v1.shown);
    EXPECT_LE(worstDifference(*v1.shown, after), 40);
}

TEST(V2Picture, AMovedWindowGoesAsAMove) {
    // A text window on a gradient, moved right and up; the uncovered gradient is repainted.
    const RGBAImage text = textPicture(240, 160);
    auto scene = [&](int wx, int wy) {
        RGBAImage img = testing::gradientImage(640, 480);
        for (int y = 0; y < text.height; ++y)
            std::memcpy(img.pixels.data() + std::size_t(wy + y) * img.stride + std::size_t(wx) * 4,
                        text.pixels.data() + std::size_t(y) * text.stride, std::size_t(text.width) * 4);
        return img;
    };
    const SessionProtocol v2{ProtocolVersion::v2, {Feature::moves}};
    Sent dragged = sendTwo(scene(100, 200), scene(110, 198), v2);
    ASSERT_FALSE(dragged.second.empty());
    ASSERT_EQ(dragged.second.front().payload[0], kMovesPayloadKind);
    auto moves = parseMoves(dragged.second.front().payload).value();
    ASSERT_FALSE(moves.moves.empty());
    EXPECT_EQ(moves.moves[0].dstX - moves.moves[0].srcX, 10);
    EXPECT_EQ(moves.moves[0].dstY - moves.moves[0].srcY, -2);
    ASSERT_TRUE(dragged.shown);
    EXPECT_LE(worstDifference(*dragged.shown, scene(110, 198)), 40);
}

// A v1 session never sees a v2 kind, and a v2 kind arriving where it was not turned on is as
// unknown as any other byte.
TEST(V2Picture, MovesAreUnknownWhereTheFeatureIsOff) {
    const Bytes moves = marshalMoves(64, 64, std::vector<MoveRecord>{{0, 0, 32, 16, 8, 8}});
    EXPECT_EQ(decodeWirePayload(moves).error().message(), "unknown remote message type");
    EXPECT_EQ(decodeWirePayload(moves, {ProtocolVersion::v2, {Feature::lossless}}).error().message(),
              "unknown remote message type");
    auto read = decodeWirePayload(moves, {ProtocolVersion::v2, {Feature::moves}});
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->Type, MessageType::moves);
    // Malformed, it is refused where it is known: the session ends on it.
    Bytes cut = moves;
    cut.pop_back();
    EXPECT_FALSE(decodeWirePayload(cut, {ProtocolVersion::v2, {Feature::moves}}));
    // Before a whole frame the canvas has nothing to move.
    viewer::RemoteCanvas canvas;
    EXPECT_EQ(canvas.applyMessage(*read).error().message(), "tile update needs a full frame first");
}

// One host pipeline and one controller canvas, frame by frame at times the test chooses.
class Session {
public:
    explicit Session(SessionProtocol spoken) : spoken_(spoken) { state_.protocol = spoken; }

    // Sends `image` as the frame at t0 + `at`; returns the kinds of the parts it sent.
    std::vector<int> frame(const RGBAImage& image, Clock::duration at,
                           const std::optional<std::vector<Rect>>& changed = std::nullopt) {
        sink_.parts.clear();
        EXPECT_TRUE(streamHostFrameResend(sink_, image, state_, {}, pointer_, t0_ + at, changed));
        std::vector<int> kinds;
        for (const auto& p : sink_.parts) {
            kinds.push_back(p.payload[0]);
            bytes_ += p.payload.size();
            auto msg = decodeWirePayload(p.payload, spoken_);
            EXPECT_TRUE(msg) << msg.error().message();
            if (!msg) continue;
            auto shown = canvas_.applyMessage(*msg);
            EXPECT_TRUE(shown) << shown.error().message();
        }
        last_ = sink_.parts;
        return kinds;
    }
    const std::vector<Part>& lastParts() const { return last_; }
    std::shared_ptr<const stream::RemoteFrame> shown() const { return canvas_.current(); }
    PipelineState& state() { return state_; }
    std::size_t bytes() const { return bytes_; }

private:
    SessionProtocol spoken_;
    KeepingSink sink_;
    PipelineState state_;
    input::PointerState pointer_;
    viewer::RemoteCanvas canvas_;
    Clock::time_point t0_ = Clock::now();
    std::vector<Part> last_;
    std::size_t bytes_ = 0;
};

const SessionProtocol kAll{ProtocolVersion::v2, FeatureSet::all()};

// A few glyphs typed into a text window: the changed part of the tile goes without loss, in a
// few dozen bytes; a repainted photo goes as JPEG.
TEST(V2Picture, TextGoesWithoutLossAndPhotosAsJpeg) {
    RGBAImage screen = textPicture(640, 480);
    Session s(kAll);
    ASSERT_EQ(s.frame(screen, 0ms), std::vector<int>{kJpegPayloadKind});
    RGBAImage typed = screen;
    const RGBAImage glyphs = textPicture(18, 13, 99);
    for (int y = 0; y < 13; ++y)
        std::memcpy(typed.pixels.data() + std::size_t(130 + y) * typed.stride + 200 * 4,
                    glyphs.pixels.data() + std::size_t(y) * glyphs.stride, 18 * 4);
    ASSERT_EQ(s.frame(typed, 16ms), std::vector<int>{kLosslessPayloadKind});
    auto parsed = parseLosslessTiles(s.lastParts()[0].payload).value();
    ASSERT_EQ(parsed.tiles.size(), 1u);
    EXPECT_LE(parsed.tiles[0].w, 18);
    EXPECT_LE(parsed.tiles[0].h, 13);
    EXPECT_LT(s.lastParts()[0].payload.size(), 200u);

    RGBAImage photo = typed;
    const RGBAImage noise = testing::noiseImage(200, 150);
    for (int y = 0; y < 150; ++y)
        std::memcpy(photo.pixels.data() + std::size_t(300 + y) * photo.stride + 400 * 4,
                    noise.pixels.data() + std::size_t(y) * noise.stride, 200 * 4);
    auto kinds = s.frame(photo, 32ms);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kTilesPayloadKind), static_cast<long>(kinds.size()));
}

// The first picture goes as JPEG; once it stood still the host sends it again without loss, a
// part at a time, until the controller's picture is the host's to the last bit, and then sends
// nothing more. A region that changes again waits anew.
TEST(V2Picture, LossyRegionsStandingStillAreSentAgainExactly) {
    const RGBAImage screen = testing::gradientImage(640, 480);
    Session s(kAll);
    s.frame(screen, 0ms);
    ASSERT_GT(worstDifference(*s.shown(), screen), 0) << "the first picture is JPEG";
    EXPECT_TRUE(s.frame(screen, 100ms).empty()) << "too soon";

    // A photo region repainted at 150 ms: its tiles are not due with the rest at 250 ms.
    RGBAImage repainted = screen;
    const RGBAImage noise = testing::noiseImage(100, 100, 3);
    for (int y = 0; y < 100; ++y)
        std::memcpy(repainted.pixels.data() + std::size_t(10 + y) * repainted.stride + 10 * 4,
                    noise.pixels.data() + std::size_t(y) * noise.stride, 100 * 4);
    s.frame(repainted, 150ms);
    ASSERT_EQ(s.frame(repainted, 250ms), std::vector<int>{kLosslessPayloadKind});
    const auto refined = parseLosslessTiles(s.lastParts()[0].payload).value();
    for (const auto& t : refined.tiles)
        EXPECT_FALSE(intersects(makeRect(t.x, t.y, t.x + t.w, t.y + t.h), makeRect(10, 10, 110, 110)))
            << "a region that just changed was refined";

    int parts = 1;
    for (auto at = 266ms; !s.state().exactness.exact() && parts < 100; at += 16ms, ++parts)
        s.frame(repainted, at);
    EXPECT_TRUE(s.state().exactness.exact());
    EXPECT_EQ(worstDifference(*s.shown(), repainted), 0) << "the controller's picture is not exact";
    const std::size_t bytes = s.bytes();
    EXPECT_TRUE(s.frame(repainted, 5s).empty()) << "an exact picture is sent again";
    EXPECT_EQ(s.bytes(), bytes);
}

// Without lossless tiles the periodic whole frame of v1 stays; with them it goes.
TEST(V2Picture, WithoutLosslessTilesThePeriodicWholeFrameStays) {
    const RGBAImage screen = testing::gradientImage(320, 240);
    RGBAImage touched = screen;
    touched.pixels[4 * 50] ^= 0xFF;
    Session moves({ProtocolVersion::v2, {Feature::moves}});
    moves.frame(screen, 0ms);
    moves.frame(touched, 1s);
    EXPECT_EQ(moves.frame(touched, 3s), std::vector<int>{kJpegPayloadKind});
    Session all(kAll);
    all.frame(screen, 0ms);
    all.frame(touched, 1s);
    for (int k : all.frame(touched, 3s)) EXPECT_NE(k, kJpegPayloadKind);
}

}  // namespace
}  // namespace brindle
