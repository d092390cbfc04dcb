// The connection panel's rows from the engine's figures, and where it goes over the view.
#include <gtest/gtest.h>

#include "app/state/connection_panel.h"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using protocol::Feature;
using protocol::FeatureSet;
using protocol::ProtocolVersion;

std::vector<std::string> values(const std::vector<PanelRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.value);
    return out;
}

TEST(ConnectionPanel, RowsSayWhatTheSessionCounted) {
    engine::SessionStats v2;
    v2.route = engine::Route::relay;
    v2.protocol = {ProtocolVersion::v2, FeatureSet{Feature::moves, Feature::ping, Feature::rtt}};
    v2.width = 1920;
    v2.height = 1080;
    v2.framesPerSecond = 29.6;
    v2.bytesInPerSecond = 1'234'567;
    v2.bytesOutPerSecond = 999;
    v2.roundTrip = 12'400us;
    v2.quality = 85;

    engine::SessionStats v1;  // a v1 host: no frame rate, quality or round trip; a still screen
    v1.width = 1280;
    v1.height = 720;
    v1.bytesInPerSecond = 1000;

    engine::SessionStats early = v2;  // before the first picture and the first pong
    early.width = early.height = 0;
    early.roundTrip.reset();
    early.quality.reset();
    early.framesPerSecond = 2.34;

    const struct {
        const char* name;
        std::optional<engine::SessionStats> stats;
        std::vector<std::string> want;
    } cases[] = {
        {"v2 over the relay", v2,
         {"30", "1920 × 1080", "85", "1.2 MB/s", "999 B/s", "12 ms", "Relay", "v2 (moves, ping, rtt)"}},
        {"v1 on the LAN", v1, {"—", "1280 × 720", "—", "1.0 KB/s", "0 B/s", "—", "LAN", "v1"}},
        {"v2 before the first picture", early,
         {"2.3", "—", "—", "1.2 MB/s", "999 B/s", "—", "Relay", "v2 (moves, ping, rtt)"}},
        {"no session", std::nullopt, {"—", "—", "—", "—", "—", "—", "—", "—"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = connectionPanelRows(c.stats);
        EXPECT_EQ(values(rows), c.want);
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(rows[0].label, "Frames per second");
        EXPECT_EQ(rows[5].label, "Round trip");
    }
}

TEST(ConnectionPanel, RatesAndRoundTripsReadAtAGlance) {
    const std::pair<std::uint64_t, const char*> rates[] = {
        {0, "0 B/s"}, {999, "999 B/s"}, {1000, "1.0 KB/s"}, {12'345, "12.3 KB/s"},
        {999'949, "999.9 KB/s"}, {1'000'000, "1.0 MB/s"}, {14'800'000, "14.8 MB/s"},
    };
    for (auto [b, want] : rates) EXPECT_EQ(formatByteRate(b), want) << b;
    const std::pair<std::chrono::microseconds, const char*> trips[] = {
        {400us, "0.4 ms"}, {9'949us, "9.9 ms"}, {10'000us, "10 ms"}, {42'500us, "43 ms"}, {1'500'000us, "1500 ms"},
    };
    for (auto [rtt, want] : trips) EXPECT_EQ(formatRoundTrip(rtt), want) << rtt.count();
    EXPECT_EQ(formatProtocol({ProtocolVersion::v2, {}}), "v2");
}

TEST(ConnectionPanel, SitsAtTheViewsTopRightWithARowEach) {
    const auto l = layoutConnectionPanel(Rect{0, 40, 1000, 700}, 8, Scale(96));
    EXPECT_EQ(l.panel, (Rect{648, 52, 988, 52 + 24 + 10 * 22}));
    ASSERT_EQ(l.labels.size(), 8u);
    EXPECT_EQ(l.labels[0], (Rect{12, 12, 136, 34}));
    EXPECT_EQ(l.values[6], (Rect{144, 12 + 6 * 22, 328, 12 + 7 * 22}));
    EXPECT_EQ(l.values[7], (Rect{144, 12 + 7 * 22, 328, 12 + 10 * 22})) << "three lines for the features";
    EXPECT_EQ(l.labels[7], (Rect{12, 12 + 7 * 22, 136, 12 + 8 * 22}));
    EXPECT_EQ(layoutConnectionPanel(Rect{0, 0, 1000, 700}, 8, Scale(192)).panel.right, 1000 - 24);
}

}  // namespace
}  // namespace brindle::app
