#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/viewer/remote_canvas.h"
#include "core/stream/tile_codec.h"
#include "core/protocol/tile_payload.h"
#include "core/protocol/wire_message.h"
#include "support/codec_images.h"

namespace brindle {
namespace {

using namespace brindle::viewer;
using namespace brindle::stream;
using namespace brindle::protocol;

using namespace testing;

const std::string kInvalid = "remote frame dimensions are invalid";
const std::string kNeedsFrame = "tile update needs a full frame first";
constexpr Pixel kRed{220, 20, 20}, kBlue{20, 20, 220}, kGreen{20, 200, 20};

WireMessage message(MessageType type, Bytes body) {
    WireMessage m;
    m.Type = type;
    m.Frame = std::move(body);
    return m;
}

// Builds payloads field by field, including ones the host would never send.
struct Writer {
    Bytes b;
    Writer& u8(int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Writer& u16(int v) { return u8(v).u8(v >> 8); }
    Writer& u32(std::size_t v) { return u16(static_cast<int>(v & 0xFFFF)).u16(static_cast<int>(v >> 16)); }
    Writer& bytes(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Writer& tile(int x, int y, int w, int h, const Bytes& jpeg) {
        return u16(x).u16(y).u16(w).u16(h).u32(jpeg.size()).bytes(jpeg);
    }
    Writer& tilesHeader(int w, int h, int count) { return u8(2).u16(w).u16(h).u16(count); }
};

// The colour at the centre of a region of a frame, as R, G, B.
Pixel centre(const RemoteFrame& f, int x0, int y0, int w, int h) {
    const std::uint8_t* p = pixelAt(f, x0 + w / 2, y0 + h / 2);
    return {p[2], p[1], p[0]};
}

bool near(Pixel a, Pixel b) { return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8; }

// The region's bytes in a frame, row by row.
Bytes regionOf(const RemoteFrame& f, int x0, int y0, int w, int h) {
    Bytes out;
    for (int y = y0; y < y0 + h; ++y) out.insert(out.end(), pixelAt(f, x0, y), pixelAt(f, x0 + w, y));
    return out;
}

class RemoteCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto first = canvas.applyMessage(message(MessageType::frame, jpegOf(gradientImage(256, 128))));
        ASSERT_TRUE(first) << first.error().message();
        ASSERT_TRUE(*first);
        start = *first;
    }

    // Expects `attempt` to have left the canvas exactly as it was.
    void expectUnchanged(const std::shared_ptr<const RemoteFrame>& before, const Bytes& pixels) {
        EXPECT_EQ(canvas.current(), before);
        if (before) {
            EXPECT_EQ(before->BGRA, pixels);
        }
    }

    RemoteCanvas canvas;
    std::shared_ptr<const RemoteFrame> start;
};

TEST_F(RemoteCanvasTest, WholeFrameReplacesThePictureAndIsWhatTheCanvasHolds) {
    EXPECT_EQ(start->Width, 256);
    EXPECT_EQ(start->Height, 128);
    EXPECT_EQ(canvas.current(), start);

    auto next = canvas.applyMessage(message(MessageType::frame, solidJpeg(300, 200, kBlue)));
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->Width, 300);
    EXPECT_EQ((*next)->Height, 200);
    EXPECT_EQ(canvas.current(), *next);
    EXPECT_EQ(start->Width, 256) << "the earlier frame is untouched";
}

TEST_F(RemoteCanvasTest, MessagesWithoutAPictureChangeNothing) {
    const Bytes pixels = start->BGRA;
    const struct {
        const char* name;
        WireMessage msg;
    } cases[] = {
        {"empty frame", message(MessageType::frame, {})},
        {"frame over the JPEG limit", message(MessageType::frame, Bytes(kMaxJpegSize + 1, 0xFF))},
        {"other type", message(MessageType::hello, solidJpeg(8, 8, kRed))},
        {"unknown type", message(MessageType::unknown, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = canvas.applyMessage(c.msg);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, nullptr);
        expectUnchanged(start, pixels);
    }
}

TEST_F(RemoteCanvasTest, BadWholeFrameIsAnErrorAndChangesNothing) {
    const Bytes pixels = start->BGRA;
    const Bytes good = solidJpeg(64, 64, kRed);
    // The same picture with another size in its SOF0 header (height, then width).
    auto declaring = [&](int w, int h) {
        Bytes forged = good;
        for (std::size_t i = 0; i + 9 < forged.size(); ++i)
            if (forged[i] == 0xFF && forged[i + 1] == 0xC0) {
                forged[i + 5] = static_cast<std::uint8_t>(h >> 8), forged[i + 6] = static_cast<std::uint8_t>(h);
                forged[i + 7] = static_cast<std::uint8_t>(w >> 8), forged[i + 8] = static_cast<std::uint8_t>(w);
                break;
            }
        return forged;
    };
    const struct {
        const char* name;
        Bytes jpeg;
        std::string error;  // empty: the codec's own message
    } cases[] = {
        {"truncated", Bytes(good.begin(), good.begin() + good.size() * 2 / 3), ""},
        {"not a JPEG", toBytes("GIF89a"), ""},
        {"header declares 8193 x 1", declaring(8193, 1), kInvalid},
        {"header declares 65000 x 65000", declaring(65000, 65000), kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = canvas.applyMessage(message(MessageType::frame, c.jpeg));
        ASSERT_FALSE(r);
        if (c.error.empty()) {
            EXPECT_FALSE(r.error().message().empty());
            EXPECT_NE(r.error().message(), kInvalid);
        } else {
            ASSERT_EQ(r.error().message(), c.error);
        }
        expectUnchanged(start, pixels);
    }
}

TEST_F(RemoteCanvasTest, HostilePayloadsAreRefusedAndChangeNothing) {
    const Bytes tile = solidJpeg(128, 128, kRed);
    const Bytes pixels = start->BGRA;
    const struct {
        const char* name;
        Bytes payload;
        std::string error;  // from decoding the payload; empty: decodes, then the canvas fails
    } cases[] = {
        {"one byte after the last tile", Writer().tilesHeader(256, 128, 1).tile(0, 0, 128, 128, tile).u8(0).b,
         kInvalid},
        {"tile width 0", Writer().tilesHeader(256, 128, 1).tile(0, 0, 0, 128, tile).b, kInvalid},
        {"tile height 0", Writer().tilesHeader(256, 128, 1).tile(0, 0, 128, 0, tile).b, kInvalid},
        {"tile one pixel past the right edge", Writer().tilesHeader(256, 128, 1).tile(129, 0, 128, 128, tile).b,
         kInvalid},
        {"tile one pixel past the bottom edge", Writer().tilesHeader(256, 128, 1).tile(0, 1, 128, 128, tile).b,
         kInvalid},
        {"JPEG length 0", Writer().tilesHeader(256, 128, 1).tile(0, 0, 128, 128, {}).b, kInvalid},
        {"JPEG length 5,242,881",
         Writer().tilesHeader(256, 128, 1).tile(0, 0, 128, 128, Bytes(kMaxJpegSize + 1, 0xFF)).b, kInvalid},
        {"JPEG length past the end",
         Writer().tilesHeader(256, 128, 1).u16(0).u16(0).u16(128).u16(128).u32(tile.size() + 1).bytes(tile).b,
         kInvalid},
        {"record cut short", Writer().tilesHeader(256, 128, 1).u16(0).u16(0).u16(128).u16(128).u16(1).b, kInvalid},
        {"count 4097", Writer().tilesHeader(256, 128, 4097).b, kInvalid},
        {"count two, one record", Writer().tilesHeader(256, 128, 2).tile(0, 0, 128, 128, tile).b, kInvalid},
        {"tile header cut short", Writer().u8(2).u16(256).u16(128).u8(0).b, kInvalid},
        {"tiles width 8193", Writer().tilesHeader(8193, 128, 0).b, kInvalid},
        {"whole frame of 5 bytes", Writer().u8(1).u16(1).u16(1).b, kInvalid},
        {"whole frame width 8193", Writer().u8(1).u16(8193).u16(1).bytes(tile).b, kInvalid},
        {"whole frame over the JPEG limit", Writer().u8(1).u16(256).u16(128).bytes(Bytes(kMaxJpegSize + 1, 0xFF)).b,
         kInvalid},
        {"first byte 0x00", Writer().u8(0).u16(256).u16(128).u16(0).b, "unknown remote message type"},
        {"empty", {}, "empty message"},
        {"6-byte whole frame of 1 x 1", Writer().u8(1).u16(1).u16(1).u8(0xFF).b, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto msg = decodeWirePayload(c.payload);
        if (!c.error.empty()) {
            ASSERT_FALSE(msg);
            EXPECT_EQ(msg.error().message(), c.error);
            // The canvas does not rely on the transport having looked first.
            if (!c.payload.empty() && c.payload[0] == kTilesPayloadKind) {
                auto direct = canvas.applyTiles(c.payload);
                ASSERT_FALSE(direct);
                EXPECT_EQ(direct.error().message(), c.error);
            }
        } else {
            ASSERT_TRUE(msg) << msg.error().message();
            auto r = canvas.applyMessage(*msg);
            ASSERT_FALSE(r);
            EXPECT_FALSE(r.error().message().empty());
        }
        expectUnchanged(start, pixels);
    }
}

TEST_F(RemoteCanvasTest, TilesNeedAFullFrameOfTheSameSizeFirst) {
    const Bytes tiles256 = marshalBinaryTiles(256, 128, std::vector<EncodedTile>{{0, 0, 8, 8, solidJpeg(8, 8, kRed)}});
    const Bytes tiles300 = marshalBinaryTiles(300, 200, std::vector<EncodedTile>{{0, 0, 8, 8, solidJpeg(8, 8, kRed)}});

    RemoteCanvas fresh;
    auto r = fresh.applyMessage(message(MessageType::tiles, tiles256));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kNeedsFrame);
    EXPECT_EQ(fresh.current(), nullptr);

    const Bytes pixels = start->BGRA;
    r = canvas.applyMessage(message(MessageType::tiles, tiles300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kNeedsFrame);
    expectUnchanged(start, pixels);

    // The remote screen changed size: tiles of the old size no longer fit.
    auto bigger = canvas.applyMessage(message(MessageType::frame, solidJpeg(300, 200, kBlue)));
    ASSERT_TRUE(bigger && *bigger);
    r = canvas.applyMessage(message(MessageType::tiles, tiles256));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kNeedsFrame);
    EXPECT_TRUE(canvas.applyMessage(message(MessageType::tiles, tiles300)));

    canvas.reset();
    EXPECT_EQ(canvas.current(), nullptr);
    r = canvas.applyMessage(message(MessageType::tiles, tiles300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kNeedsFrame);
}

TEST_F(RemoteCanvasTest, EmptyTileSetGivesANewIdenticalFrame) {
    const Bytes payload = marshalBinaryTiles(256, 128, {});
    ASSERT_EQ(payload.size(), 7u);
    auto msg = decodeWirePayload(payload);
    ASSERT_TRUE(msg) << msg.error().message();
    auto r = canvas.applyMessage(*msg);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(*r);
    EXPECT_NE(*r, start);
    EXPECT_NE((*r)->BGRA.data(), start->BGRA.data());
    EXPECT_EQ((*r)->Width, 256);
    EXPECT_EQ((*r)->Height, 128);
    EXPECT_EQ((*r)->BGRA, start->BGRA);
    EXPECT_EQ(canvas.current(), *r);
}

TEST_F(RemoteCanvasTest, TilesThatDoNotMatchTheirRecordAreSkippedAndTheRestApply) {
    const Bytes good = solidJpeg(128, 128, kBlue);
    const std::vector<EncodedTile> tiles = {
        {0, 0, 128, 128, solidJpeg(127, 128, kRed)},             // one column short
        {0, 0, 128, 128, solidJpeg(128, 127, kRed)},             // one row short
        {0, 0, 128, 128, Bytes(good.begin(), good.end() - 40)},  // header fine, data cut off
        {0, 0, 128, 128, toBytes("not a JPEG at all")},
        {128, 0, 128, 128, good},
    };
    auto r = canvas.applyMessage(*decodeWirePayload(marshalBinaryTiles(256, 128, tiles)));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(*r);
    EXPECT_EQ(regionOf(**r, 0, 0, 128, 128), regionOf(*start, 0, 0, 128, 128));
    EXPECT_TRUE(near(centre(**r, 128, 0, 128, 128), kBlue));

    // Even when nothing applies, the update still produces a frame.
    auto none = canvas.applyTiles(marshalBinaryTiles(256, 128, std::vector<EncodedTile>{tiles[0]}));
    ASSERT_TRUE(none && *none);
    EXPECT_EQ((*none)->BGRA, (*r)->BGRA);
}

TEST_F(RemoteCanvasTest, LaterTilesWinAndEarlierFramesKeepTheirPixels) {
    const Bytes startPixels = start->BGRA;
    auto first = canvas.applyTiles(marshalBinaryTiles(
        256, 128,
        std::vector<EncodedTile>{{0, 0, 64, 64, solidJpeg(64, 64, kRed)}, {0, 0, 64, 64, solidJpeg(64, 64, kGreen)}}));
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE(near(centre(**first, 0, 0, 64, 64), kGreen));
    const Bytes firstPixels = (*first)->BGRA;

    auto second = canvas.applyTiles(
        marshalBinaryTiles(256, 128, std::vector<EncodedTile>{{192, 64, 64, 64, solidJpeg(64, 64, kBlue)}}));
    ASSERT_TRUE(second && *second);
    EXPECT_TRUE(near(centre(**second, 0, 0, 64, 64), kGreen)) << "tiles build on the previous picture";
    EXPECT_TRUE(near(centre(**second, 192, 64, 64, 64), kBlue));

    EXPECT_EQ(start->BGRA, startPixels);
    EXPECT_EQ((*first)->BGRA, firstPixels);
    EXPECT_NE((*second)->BGRA, firstPixels);
}

// A viewer that keeps only the latest picture (the CLI, a window that painted it): tile sets
// alternate between two pictures, each brought up to date with the regions it missed, and
// never copy the whole picture or allocate another.
TEST_F(RemoteCanvasTest, TileSetsReuseTwoPicturesWhenOnlyTheLatestIsHeld) {
    std::shared_ptr<const RemoteFrame> latest = std::exchange(start, nullptr);
    const Pixel colours[] = {kRed, kGreen, kBlue, kRed, kGreen, kBlue};
    std::vector<const std::uint8_t*> buffers;
    for (int i = 0; i < 6; ++i) {
        auto r = canvas.applyTiles(marshalBinaryTiles(
            256, 128, std::vector<EncodedTile>{{i * 32, 32, 32, 32, solidJpeg(32, 32, colours[i])}}));
        ASSERT_TRUE(r && *r);
        latest = *r;
        buffers.push_back(latest->BGRA.data());
        // Every earlier tile is in the picture too, though half of them went into the other one.
        for (int j = 0; j <= i; ++j) EXPECT_TRUE(near(centre(*latest, j * 32, 32, 32, 32), colours[j])) << i << j;
    }
    for (std::size_t i = 2; i < buffers.size(); ++i) EXPECT_EQ(buffers[i], buffers[i - 2]);
    EXPECT_NE(buffers[0], buffers[1]);

    // Nobody holds pictures at all: tiles are drawn into the one picture.
    const auto* only = latest->BGRA.data();
    latest.reset();
    for (int i = 0; i < 3; ++i) {
        auto r = canvas.applyTiles(marshalBinaryTiles(
            256, 128, std::vector<EncodedTile>{{224, 96, 32, 32, solidJpeg(32, 32, colours[i])}}));
        ASSERT_TRUE(r && *r);
        EXPECT_EQ((*r)->BGRA.data(), only);
        EXPECT_TRUE(near(centre(**r, 224, 96, 32, 32), colours[i]));
    }
}

TEST_F(RemoteCanvasTest, ConcurrentUpdatesAndReadersSeeWholeFrames) {
    const Bytes set = marshalBinaryTiles(256, 128, std::vector<EncodedTile>{{64, 32, 32, 32, solidJpeg(32, 32, kRed)}});
    const Bytes frame = jpegOf(gradientImage(256, 128));
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i) {
            EXPECT_TRUE(canvas.applyMessage(message(MessageType::tiles, set)));
            if (i % 8 == 0) {
                EXPECT_TRUE(canvas.applyMessage(message(MessageType::frame, frame)));
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto f = canvas.current();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->BGRA.size(), static_cast<std::size_t>(f->Width) * f->Height * 4);
    }
    writer.join();
}

// As in a session: the canvas's thread hands each picture to a window through a queue of its
// own, and the window reads it, and the one before, and lets that one go without touching the
// canvas. The canvas may draw into a picture again only after those reads; the ThreadSanitizer
// build checks the order.
TEST_F(RemoteCanvasTest, APictureIsDrawnIntoAgainOnlyAfterItsReaderLetGo) {
    start.reset();
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<const RemoteFrame> handed;
    bool done = false;
    // One row across every tile the canvas draws: quick, so pictures are let go in time to be
    // drawn into again.
    auto rowSum = [](const RemoteFrame& f) {
        unsigned sum = 0;
        for (int x = 0; x < f.Width; ++x) sum += pixelAt(f, x, 48)[1];
        return sum;
    };
    std::thread reader([&] {
        std::shared_ptr<const RemoteFrame> older;
        for (;;) {
            std::shared_ptr<const RemoteFrame> f;
            {
                std::unique_lock lk(mu);
                ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return done || handed; }));
                if (!handed) return;
                f = std::move(handed);
                cv.notify_one();
            }
            EXPECT_GT(rowSum(*f), 0u);
            if (older) {
                EXPECT_GT(rowSum(*older), 0u);
            }
            older = std::move(f);
        }
    });
    const Pixel colours[] = {kRed, kGreen, kBlue};
    for (int i = 0; i < 60; ++i) {
        {
            // The window has taken the last picture: it is reading it while the next is drawn.
            std::unique_lock lk(mu);
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return !handed; }));
        }
        // Encoding the update takes longer than the window's reading.
        const Bytes set =
            marshalBinaryTiles(256, 128, std::vector<EncodedTile>{{(i % 8) * 32, 32, 32, 32, solidJpeg(32, 32, colours[i % 3])}});
        auto r = canvas.applyTiles(set);
        ASSERT_TRUE(r && *r);
        std::lock_guard lk(mu);
        handed = std::move(*r);
        cv.notify_one();
    }
    {
        std::lock_guard lk(mu);
        done = true;
        cv.notify_one();
    }
    reader.join();
}

TEST_F(RemoteCanvasTest, APictureOutlivesItsCanvas) {
    std::shared_ptr<const RemoteFrame> kept;
    Bytes before;
    {
        RemoteCanvas other;
        ASSERT_TRUE(other.applyMessage(message(MessageType::frame, jpegOf(gradientImage(256, 128)))));
        kept = other.current();
        ASSERT_TRUE(kept);
        before = kept->BGRA;
    }
    EXPECT_EQ(kept->BGRA, before);
}

}  // namespace
}  // namespace brindle
