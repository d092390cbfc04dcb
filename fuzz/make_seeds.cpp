// Writes the fuzz targets' seed corpora from real traffic: both handshakes run against each
// other in memory with every byte each side read recorded, real messages framed as the
// transport frames them, a real signed relay request, a real configuration file, lossless tile
// sets encoded from generated screens. Hand-made seeds cover what needs a peer we do not have
// here (a relay's answers).
//   make_seeds OUT   (writes OUT/<target>/<seed>)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/config_codec.h"
#include "core/engine/controller_handshake.h"
#include "core/engine/host_handshake.h"
#include "core/motion/find_moves.h"
#include "core/protocol/move_payload.h"
#include "core/lossless/codec.h"
#include "core/protocol/cursor_payload.h"
#include "core/protocol/lossless_payload.h"
#include "core/protocol/wire_message.h"
#include "core/relayauth/signing.h"
#include "core/relayws/dial.h"
#include "core/transport/framed_conn.h"
#include "fuzz/byte_reader.h"
#include "fuzz/support.h"
#include "support/fake_stream.h"
#include "support/recording_stream.h"
#include "support/screen_content.h"

using namespace brindle;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Set once in main before any seed function runs; each seed path is built from it.
fs::path g_out;

// Creates the target's folder when needed and replaces a seed of the same name. Binary mode keeps
// zero bytes and line ends as they are.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(g_out / target);
    std::ofstream(g_out / target / name, std::ios::binary) << bytes;
}
// The string is built from a range, so its length comes from `bytes` and a zero byte inside does
// not cut it short.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    seed(target, name, std::string(bytes.begin(), bytes.end()));
}
// The targets whose first byte picks a mode.
void seed(const std::string& target, const std::string& name, char mode, const Bytes& bytes) {
    // The handshake targets read this byte as data[0] and feed the stream from data + 1, so the
    // recorded bytes follow it unchanged.
    seed(target, name, std::string(1, mode) + std::string(bytes.begin(), bytes.end()));
}

using Recorder = brindle::testing::RecordingStream;

// One handshake between the two stores, the host with `hostFeatures` at v2; returns what the
// host and the controller read.
std::pair<Bytes, Bytes> shakeHands(config::ConfigStore& host, config::ConfigStore& ctrl, engine::PairCodeKeeper& keeper,
                                   const engine::Reporter& reporter, const std::string& code,
                                   protocol::ProtocolVersion version,
                                   protocol::FeatureSet hostFeatures = protocol::FeatureSet::all()) {
    // Each side gets one end of an in-memory link, wrapped in a recorder that keeps the bytes that
    // side reads. Those are the bytes a fuzz target has to play back to the same side.
    auto link = testing::makeFakeStreamPair();
    auto hostEnd = std::make_unique<Recorder>(link.b->handle());
    auto ctrlEnd = std::make_unique<Recorder>(link.a->handle());
    // The connections take over the recorders, so these raw pointers are kept to reach the
    // recordings later. They are good only while hostConn and ctrlConn live, which covers the
    // return below.
    Recorder* hostSeen = hostEnd.get();
    Recorder* ctrlSeen = ctrlEnd.get();
    auto hostConn = transport::FramedConn::create(std::move(hostEnd));
    auto ctrlConn = transport::FramedConn::create(std::move(ctrlEnd));
    // Each side waits for the other's messages, so the host runs on a thread of its own. Both
    // results are ignored on purpose: a refused handshake is as useful a recording as an accepted
    // one.
    std::thread hostSide([&] {
        engine::HostHandshakeEnv env{host, keeper, reporter, [] { return std::pair<std::int64_t, std::int64_t>{1920, 1080}; }};
        env.version = version;
        env.features = hostFeatures;
        env.channelBinding = fuzz::kChannelBinding;
        (void)engine::runHostHandshake(*hostConn, "192.0.2.9:56321", env);
    });
    engine::ControllerHandshakeInput in;
    in.code = code;
    in.address = "192.0.2.7:50000";
    // There is no TLS under this link, so the certificate the controller would see from its peer
    // is handed over directly. The channel binding is likewise a constant, the same on both sides
    // and in the fuzz targets.
    in.peerCertificates = host.Identity().certificate.chain;
    in.version = version;
    in.features = protocol::FeatureSet::all();
    in.channelBinding = fuzz::kChannelBinding;
    (void)engine::runControllerHandshake(*ctrlConn, in, ctrl, reporter);
    // The host may still be reading or answering when the controller returns. Joining first makes
    // its recording complete and ends the thread's use of env and the captured references before
    // anything is closed.
    hostSide.join();
    hostConn->close();
    ctrlConn->close();
    return {hostSeen->seen(), ctrlSeen->seen()};
}

// For each version it records a pairing with the code, a reconnection without one, and an attempt
// with a wrong code. The order matters: the reconnection relies on the trust the pairing just
// before it left in the same two stores.
void handshakeSeeds() {
    config::ConfigStore& host = fuzz::scratchStore("host-pc");
    config::ConfigStore& ctrl = fuzz::scratchStore("ctrl-pc");
    const engine::Reporter reporter({});
    engine::PairCodeKeeper keeper(reporter);
    (void)keeper.generate();
    // Both targets take a first byte: bit 0 for v2, and for the controller bit 1 for a code.
    for (auto version : {protocol::ProtocolVersion::v1, protocol::ProtocolVersion::v2}) {
        const bool v2 = version == protocol::ProtocolVersion::v2;
        const std::string tag = v2 ? "_v2" : "";
        // Bit 0 alone is the host target's mode. The controller's adds bit 1 when a code is used,
        // so its pairing seeds start with 2 at v1 and 3 at v2, and its reconnections with 0 and 1.
        const char hostMode = v2 ? 1 : 0;
        // The v2 round uses another host store, because the controller already paired with
        // "host-pc" in the v1 round. The code is read from the keeper at each pairing and not kept
        // from an earlier one.
        auto paired = shakeHands(fuzz::scratchStore(v2 ? "host-pc-2" : "host-pc"), ctrl, keeper, reporter,
                                 keeper.current().first, version);
        seed("host_handshake", "pairing" + tag, hostMode, paired.first);
        seed("controller_handshake", "pairing" + tag, char(hostMode | 2), paired.second);
        auto trusted = shakeHands(fuzz::scratchStore(v2 ? "host-pc-2" : "host-pc"), ctrl, keeper, reporter, "", version);
        seed("host_handshake", "trusted" + tag, hostMode, trusted.first);
        seed("controller_handshake", "trusted" + tag, hostMode, trusted.second);
        // What the host sends a stranger before and after a reject.
        auto wrong = shakeHands(host, fuzz::scratchStore("stranger-pc"), keeper, reporter, "000000", version);
        // The stranger store has not paired with this host, so neither a trusted key nor the code
        // can admit it, and the recordings show the refusal path from both sides.
        seed("host_handshake", "wrong_code" + tag, hostMode, wrong.first);
        seed("controller_handshake", "rejected" + tag, char(hostMode | 2), wrong.second);
    }
    // At v2 pairing goes through the PAKE (the seeds above: share, "pake", "confirm"); a host
    // without it gets the v1 proof at v2, and one requiring secure pairing refuses that.
    auto withoutPake = protocol::FeatureSet::all();
    withoutPake.remove(protocol::Feature::pake);
    // A third pair of stores, so this is a first pairing and not a reconnection between PCs that
    // trust each other from the loop above.
    auto proof = shakeHands(fuzz::scratchStore("host-pc-3"), fuzz::scratchStore("ctrl-pc-3"), keeper, reporter,
                            keeper.current().first, protocol::ProtocolVersion::v2, withoutPake);
    // The same recording is stored under two modes. For the host 1 is v2 and 3 adds the demand for
    // secure pairing (bit 1); for the controller 3 is v2 with a code and 7 adds that demand (bit
    // 2).
    seed("host_handshake", "pairing_v2_proof", 1, proof.first);
    seed("host_handshake", "pairing_v2_proof_secure_only", 3, proof.first);
    seed("controller_handshake", "pairing_v2_proof", 3, proof.second);
    seed("controller_handshake", "pairing_v2_proof_secure_only", 7, proof.second);
}

// Puts the body's length in front as four bytes, most significant first: a body of 300 bytes
// starts with 00 00 01 2C. Each char() conversion keeps only the low eight bits of the shifted
// value.
std::string framed(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return out + body;
}

void messageSeeds() {
    using namespace protocol;
    std::string all;
    // Writes the message as a seed of its own and also appends its frame to `all`. The mode byte
    // goes into the seed only, so "several" ends up with a single mode byte followed by whole
    // frames.
    auto add = [&](const std::string& name, const WireMessage& m) {
        const std::string f = framed(encodeWireMessage(m));
        seed("message", name, std::string(1, '\1') + f);
        all += f;
    };
    WireMessage challenge{.Type = MessageType::challenge, .Version = "1", .Nonce = "bm9uY2Vub25jZW5vbmNlbm9uY2U="};
    add("challenge", challenge);
    WireMessage auth{.Type = MessageType::auth, .DeviceName = "host-pc", .OK = true, .Width = 1920, .Height = 1080};
    add("auth", auth);
    // One event of each kind, with just the fields that kind uses set; the others keep their
    // defaults.
    for (const auto& [name, event] : {std::pair{"mouse", InputEvent{.Kind = InputKind::move, .X = 100, .Y = 200}},
                                      std::pair{"button", InputEvent{.Kind = InputKind::button, .Button = 1, .Down = true}},
                                      std::pair{"key", InputEvent{.Kind = InputKind::key, .Down = true, .Key = 65}},
                                      std::pair{"wheel", InputEvent{.Kind = InputKind::wheel, .Delta = -120}}})
        add(std::string("input_") + name, WireMessage{.Type = MessageType::input, .Input = event, .Timestamp = 1234567});
    add("disconnect", WireMessage{.Type = MessageType::disconnect});
    // The share and proofs are repeated letters of a fixed length: they give these messages their
    // shape, and are not values worked out in an exchange.
    const std::string element(43, 'A'), tag(kProtocolTagV2);
    add("pake", WireMessage{.Type = MessageType::pake, .Version = tag, .Proof = std::string(86, 'B'), .Share = element});
    add("confirm", WireMessage{.Type = MessageType::confirm, .Version = tag, .Proof = std::string(86, 'B')});
    seed("message", "several", std::string(1, '\3') + all);
}

void relaySeeds() {
    config::ConfigStore& store = fuzz::scratchStore("host-pc");
    const config::LocalIdentity id = store.Identity();
    // A fixed time instead of the clock, so the signed time is the same whenever the seeds are
    // made.
    const std::chrono::system_clock::time_point now{std::chrono::seconds(1'767'225'600)};
    const std::string controllerTarget = fuzz::scratchStore("ctrl-pc").Snapshot().DeviceID;
    // Each tuple is seed name, role and target. A host waits to be named and so has an empty
    // target, while the controller names a device ID.
    for (const auto& [name, role, target] : {std::tuple{"host", "host", std::string()},
                                            std::tuple{"controller", "controller", controllerTarget}}) {
        auto headers = relayauth::SignedHeaders(id.privateKey, id.publicKey, role, target, "/relay", now);
        if (!headers) continue;
        std::string request = "GET /relay HTTP/1.1\r\nHost: relay.example:8080\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: qel-relay-v1\r\n"
                              "X-Qel-Relay-Token: fuzz-token-0123456789abcdefghijklmnop\r\n";
        // A header may have several values, and each becomes a line of its own. The empty line
        // that ends the request is added only when the seed is written.
        for (const auto& [header, values] : *headers)
            for (const auto& v : values) request += header + ": " + v + "\r\n";
        seed("relay_request", name, request + "\r\n");
    }
    seed("relay_request", "presence",
         "GET /api/presence HTTP/1.1\r\nHost: relay.example\r\nX-Qel-Relay-Token: fuzz-token-0123456789abcdefghijklmnop\r\n\r\n");

    const std::string upgraded = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: @ACCEPT@\r\nSec-WebSocket-Protocol: qel-relay-v1\r\n\r\n";
    // The literal is split before "abc" because those letters are hex digits and would otherwise
    // be taken into the \x03 escape. The explicit count is needed because the ping frame's zero
    // length byte would end a plain C string.
    const std::string frames = std::string("\x82\x05hello\x89\x00\x02\x03" "abc\x88\x02\x03\xe8", 17);
    seed("websocket_upgrade", "upgraded", upgraded + frames);
    seed("websocket_upgrade", "forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden");
    seed("websocket_upgrade", "chunked",
         "HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbusy\r\n0\r\n\r\n");
    seed("websocket_frames", "client", std::string("\x01", 1) + frames);
    // A server reads masked frames.
    seed("websocket_frames", "server", std::string("\x00\x82\x85\x01\x02\x03\x04", 7) + "idnhn" +
                                           std::string("\x88\x82\x00\x00\x00\x00\x03\xe8", 8));
    // A length byte of 0x7E (126) says the real length follows in two bytes: 01 00 is 256,
    // matching the 256 letters appended. The count of 5 keeps the final zero byte of the header.
    seed("websocket_frames", "long", std::string("\x03\x82\x7e\x01\x00", 5) + std::string(256, 'x'));

    for (const auto& [name, text] : {std::pair{"plain", "relay.example.com"}, std::pair{"ws", "ws://192.0.2.1:8080/relay"},
                                     std::pair{"wss_token", "wss://relay.example.com/relay#fuzz-token-0123456789abcdefghijklmnop"},
                                     std::pair{"ipv6", "wss://[2001:db8::1]:8443/r"},
                                     std::pair{"managed", "# managed by IT\nwss://relay.corp.example\n"}})
        seed("relay_address", name, std::string(text));
    // An answer listing two device IDs; the next seed has null where the list would be.
    seed("presence", "two", "{\"online\":[\"" + controllerTarget + "\",\"" + store.Snapshot().DeviceID + "\"]}");
    seed("presence", "none", "{\"online\":null}");
}

// Moves found between real pictures: a region scrolled, a block dragged, both at once.
void moveSeeds() {
    using stream::RGBAImage;
    constexpr int w = 320, h = 240;
    // A fixed seed repeats the same noise on each run. Noise also suits the search, since one
    // patch of it hardly ever looks like another and a moved region has one clear match.
    std::mt19937 rng(5);
    RGBAImage prev;
    prev.resize(w, h);
    for (auto& b : prev.pixels) b = static_cast<std::uint8_t>(rng());
    // Refills a rectangle with new noise. Columns are counted in bytes, four to a pixel, and rows
    // are found through the stride; right and bottom are exclusive.
    auto noiseIn = [&](RGBAImage& img, const Rect& r) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left * 4; x < r.right * 4; ++x)
                img.pixels[static_cast<std::size_t>(y) * img.stride + x] = static_cast<std::uint8_t>(rng());
    };
    // Builds the second picture by applying the known moves and then filling the `fresh` areas
    // with content not seen before. The payload holds what findMoves reports from the two
    // pictures, not `truth` itself, and no seed is written when it finds nothing.
    auto found = [&](const std::string& name, const std::vector<motion::Move>& truth, const std::vector<Rect>& fresh) {
        RGBAImage cur = prev;
        motion::applyMoves(cur, truth);
        for (const Rect& r : fresh) noiseIn(cur, r);
        std::vector<protocol::MoveRecord> records;
        for (const motion::Move& m : motion::findMoves(prev, cur, std::nullopt))
            records.push_back(motion::toRecord(m));
        if (!records.empty()) seed("move_payload", name, protocol::marshalMoves(w, h, records));
    };
    // The rectangle is where the content was: rows 33 to 200 move up by 13 and land on 20 to 187,
    // so rows 187 to 200 are the strip that scrolled into view.
    found("scroll", {{{20, 33, 220, 200}, 0, -13}}, {{20, 187, 220, 200}});
    // The opposite direction: rows 20 to 161 move down by 39 to 59 to 200, which leaves 20 to 59
    // for new content.
    found("scroll_down", {{{20, 20, 220, 161}, 0, 39}}, {{20, 20, 220, 59}});
    // The block lands on columns 112 to 212 and rows 96 to 166. New noise goes only into the 12 by
    // 4 corner it left at the bottom left; the rest of the uncovered edge keeps its old pixels.
    found("drag", {{{100, 100, 200, 170}, 12, -4}}, {{100, 166, 112, 170}});
    found("both", {{{20, 33, 150, 200}, 0, -13}, {{200, 100, 300, 170}, -10, 6}}, {});
    // Overlapping moves in every direction, as a peer may send them.
    const std::vector<protocol::MoveRecord> overlapping = {
        {0, 0, 64, 64, 8, 8}, {8, 8, 64, 64, 0, 0}, {10, 0, 100, 1, 0, 0}, {0, 10, 320, 200, 0, 11}};
    seed("move_payload", "overlapping", protocol::marshalMoves(w, h, overlapping));
}

// Must run after handshakeSeeds, whose handshakes used this store, so that the file holds a paired
// controller. One seed is the file byte for byte, the other a snapshot of the same store put
// through the encoder.
void configSeeds() {
    config::ConfigStore& store = fuzz::scratchStore("host-pc");
    std::ifstream in(store.Path(), std::ios::binary);
    seed("config", "paired", std::string(std::istreambuf_iterator<char>(in), {}));
    seed("config", "defaults", config::encodeConfig(store.Snapshot()));
}

// Small frames cut from the benchmark's screens, split into records the codec encodes as it
// would for the host; one frame with each method forced.
void losslessSeeds() {
    namespace screen = testing::screen;
    using protocol::LosslessTile;
    // Cuts a w by h area at (x0, y0) into squares of `tile` pixels, smaller at the right and
    // bottom edges. Source rectangles are in the picture's coordinates, records in the frame's. An
    // area of 96 by 40 with tile 32 gives six records, the lower three only 8 rows high.
    auto frame = [](const stream::RGBAImage& from, int x0, int y0, int w, int h, int tile) {
        std::vector<LosslessTile> tiles;
        for (int y = 0; y < h; y += tile)
            for (int x = 0; x < w; x += tile) {
                const Rect r{x0 + x, y0 + y, x0 + std::min(x + tile, w), y0 + std::min(y + tile, h)};
                // A tile that cannot be encoded is left out, so the records may cover less than
                // the whole frame.
                auto e = lossless::encode(from.sub(r));
                if (e) tiles.push_back({x, y, r.right - r.left, r.bottom - r.top, e->method, std::move(e->body)});
            }
        return protocol::marshalLosslessTiles(w, h, tiles);
    };
    const stream::RGBAImage text = screen::textPage(), term = screen::terminal(), code = screen::codeEditor(),
                            ui = screen::flatUI(), waves = screen::waves(640, 360), photo = screen::photo(128, 128);
    seed("lossless_payload", "text", frame(text, screen::kTextLeft, screen::kTextTop, 96, 40, 32));
    // The payload target's canvas is 64 × 48: v2 updates of that size reach its drawing code.
    seed("payload", "lossless_64x48", frame(text, screen::kTextLeft, screen::kTextTop, 64, 48, 32));
    seed("payload", "moves_64x48",
         protocol::marshalMoves(64, 48, std::vector<protocol::MoveRecord>{{0, 0, 32, 16, 8, 8}, {40, 30, 20, 10, 0, 0}}));
    // The image is 7 pixels wide and stored row by row, so y * 7 + 3 sets the middle column of
    // each of the 16 rows and leaves the rest zero.
    std::vector<std::uint32_t> beam(7 * 16, 0);
    for (int y = 0; y < 16; ++y) beam[std::size_t(y) * 7 + 3] = 0xFF000000;
    seed("payload", "cursor_shape", protocol::marshalCursorShape(1, 7, 16, 3, 8, beam));
    seed("lossless_payload", "glyph", frame(text, screen::kTextLeft, screen::kTextTop, 8, 16, 8));
    seed("lossless_payload", "terminal", frame(term, 0, 2, 160, 34, 80));
    seed("lossless_payload", "lcd_text", frame(code, 60, 40, 64, 32, 64));
    seed("lossless_payload", "ui", frame(ui, 0, 24, 64, 64, 32));
    seed("lossless_payload", "waves", frame(waves, 100, 100, 48, 24, 24));
    seed("lossless_payload", "photo", frame(photo, 0, 0, 24, 24, 24));
    // Three 16 by 16 cells side by side fill a 48 by 16 frame. The arrays below run in parallel:
    // entry i gives the cell, the method forced on it, and the picture and corner its pixels come
    // from.
    std::vector<LosslessTile> each;
    const Rect cells[] = {{0, 0, 16, 16}, {16, 0, 32, 16}, {32, 0, 48, 16}};
    const lossless::Method methods[] = {lossless::Method::solid, lossless::Method::palette, lossless::Method::filtered};
    const stream::RGBAImage* sources[] = {&ui, &text, &photo};
    // Each source has to suit its method: solid needs an area of a single colour, which is why the
    // first corner is chosen with care.
    const int origins[][2] = {{825, 300}, {screen::kTextLeft, screen::kTextTop}, {0, 0}};  // a gap between panels
    for (int i = 0; i < 3; ++i) {
        const Rect r{origins[i][0], origins[i][1], origins[i][0] + 16, origins[i][1] + 16};
        // Unlike encode, which picks the method itself, this asks for a given one. If that method
        // cannot represent the pixels, the cell is left out.
        auto e = lossless::encodeAs(methods[i], sources[i]->sub(r));
        if (e) each.push_back({cells[i].left, cells[i].top, 16, 16, e->method, std::move(e->body)});
    }
    seed("lossless_payload", "each_method", protocol::marshalLosslessTiles(48, 16, each));
}

// Transfers as a sender makes them, in the steps fuzz/file_receiver.cpp reads: entry (op 0:
// index, path pick, folder, size), data (op 1: index, offset, bytes), end (op 2: index, the
// real hash or a given one), finish (op 3).
void fileSeeds() {
    using W = fuzz::ByteWriter;
    const std::string hello = "hello";
    // A whole file in three steps. The size announced equals the body's, the data is one piece at
    // offset 0, and the odd last byte makes the target finish with the hash of what it was sent.
    // text() writes its own two-byte length first.
    auto file = [](W& w, std::uint8_t index, std::uint8_t pathPick, const std::string& body) {
        w.u8(0).u8(index).u8(pathPick).u8(0).u16(static_cast<std::uint16_t>(body.size()));
        w.u8(1).u8(index).u16(0).text(body);
        w.u8(2).u8(index).u8(1);
    };
    W one;
    // The header read before any step: number of entries, total bytes, then the transfer's number.
    // It must agree with the steps that follow, here one file of five bytes.
    one.u8(1).u16(5).u8(1);
    file(one, 0, 0, hello);  // "a.txt"
    // The index byte is read for each op, so finish carries one although it has no use for it. The
    // last byte is even, which asks for completion; an odd one gives the transfer up.
    one.u8(3).u8(0).u8(0);
    seed("file_receiver", "one_file", one.out());

    W tree;
    // Announces three entries and eight bytes, but only the three bytes of "abc" are sent before
    // the transfer is given up, so the clean-up of a partial tree is exercised.
    tree.u8(3).u16(8).u8(2);
    tree.u8(0).u8(0).u8(1).u8(1).u16(0);  // folder "d"
    file(tree, 1, 2, "abc");              // "d/b.bin"
    tree.u8(0).u8(2).u8(3).u8(1).u16(0);  // folder "d/e"
    tree.u8(3).u8(0).u8(1);               // given up half way
    seed("file_receiver", "folder_given_up", tree.out());

    W escape;
    // Path pick 5 is the name that climbs out of the destination. No data follows, because the
    // target stops at the first step that is refused.
    escape.u8(1).u16(5).u8(3).u8(0).u8(0).u8(5).u8(0).u16(5);  // "../x"
    seed("file_receiver", "escape", escape.out());

    W badHash;
    badHash.u8(1).u16(5).u8(4);
    badHash.u8(0).u8(0).u8(0).u8(0).u16(5).u8(1).u8(0).u16(0).text(hello);
    // The even byte after the index makes the target take the hash from the input. It has the
    // length of a SHA-256 in hex but does not match "hello", so the file arrives whole and fails
    // only at its end.
    badHash.u8(2).u8(0).u8(0).text(std::string(64, 'a'));
    seed("file_receiver", "wrong_hash", badHash.out());
}

// Items as a peer sends them, in the steps fuzz/clipboard_items.cpp reads: announcement (op 0:
// id pick, format pick, size), piece (op 1: id, offset, bytes), raw piece (2), refusal (3),
// sharing (4).
void clipboardSeeds() {
    using W = fuzz::ByteWriter;
    // Announces an item under id 1 (the pick 0 plus 1) and sends its body in up to `pieces` parts,
    // which must be at least 1. The second byte is below 250, so the target takes the small id and
    // not an arbitrary one.
    auto item = [](W& w, std::uint8_t format, const Bytes& body, std::size_t pieces) {
        w.u8(0).u8(0).u8(0).u8(format).u32(static_cast<std::uint32_t>(body.size()));
        // Rounded up so no remainder is left over: 200 bytes in 3 pieces go as 67, 67 and 66, at
        // offsets 0, 67 and 134.
        const std::size_t step = (body.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < body.size(); at += step) {
            const std::size_t n = std::min(step, body.size() - at);
            w.u8(1).u8(0).u16(static_cast<std::uint16_t>(at)).bytes(ByteView(body).subspan(at, n));
        }
    };
    // Holds a two-byte and a three-byte character, 13 bytes in all, so more than plain ASCII
    // passes through the UTF-8 check.
    const std::string text = "h\xc3\xa9llo, \xe2\x82\xac 5";
    const Bytes utf8(text.begin(), text.end());
    // Only the signature and the start of a header are real, and the rest is filler up to 200
    // bytes. That is enough here, since the target checks a PNG by its first eight bytes.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(200, 0x42);

    W t;
    // The target adds 1 to the first number, so items may be up to 4097 bytes; the byte after it
    // is a flag given to the receiver.
    t.u16(4096).u8(1);
    item(t, 0, utf8, 1);
    seed("clipboard_items", "text", t.out());
    W p;
    p.u16(4096).u8(0);
    item(p, 1, png, 3);
    seed("clipboard_items", "png_in_pieces", p.out());
    W bad;
    bad.u16(4096).u8(0);
    // 0xC3 opens a two-byte character but 0x28 cannot continue it, so the text is invalid. Two
    // pieces of two bytes split it right between those bytes, so the fault shows only once the
    // item is put together.
    item(bad, 0, Bytes{'a', 0xC3, 0x28, 'b'}, 2);
    // Op 4 with an even byte turns sharing off, so the valid text after it meets a receiver that
    // no longer takes items.
    bad.u8(4).u8(0);
    item(bad, 0, utf8, 1);  // refused: sharing is off
    bad.u8(3).u8(1).text("clipboard sharing is off");
    seed("clipboard_items", "refused", bad.out());
}

}  // namespace

// Takes the output folder as its single argument and returns 2 for any other count. handshakeSeeds
// goes first because configSeeds later reads the store those handshakes changed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds OUT\n";
        return 2;
    }
    g_out = argv[1];
    handshakeSeeds();
    messageSeeds();
    relaySeeds();
    moveSeeds();
    configSeeds();
    losslessSeeds();
    fileSeeds();
    clipboardSeeds();
    return 0;
}
