// The picture forms of protocol v2 as the host sends them and a controller's canvas applies
// them: moves for scrolled or dragged content.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/host/frame_sender.h"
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

}  // namespace
}  // namespace brindle
