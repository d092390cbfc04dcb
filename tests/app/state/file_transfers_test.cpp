// The transfers the desktop program shows: the progress line's wording, the panel's order and
// what it keeps, and which finished items bring a notice.
#include "app/state/file_transfers.h"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

using State = TransferUpdate::State;

TransferUpdate transfer(std::uint64_t id, State state, bool incoming = false) {
    TransferUpdate t;
    t.id = id;
    t.state = state;
    t.incoming = incoming;
    t.peerName = "Laptop";
    t.name = "item" + std::to_string(id);
    return t;
}

TEST(FileTransfersText, UnitsAndDurations) {
    const std::vector<std::pair<std::uint64_t, std::string>> bytes{
        {0, "0 B"},          {999, "999 B"},           {1000, "1.0 KB"},        {12'400'000, "12.4 MB"},
        {999'999, "1.0 MB"}, {1'000'000'000, "1.0 GB"}, {1'073'741'824, "1.1 GB"},
    };
    for (const auto& [n, text] : bytes) EXPECT_EQ(formatBytes(n), text) << n;
    const std::vector<std::pair<double, std::string>> durations{
        {0, "1 s"}, {0.2, "1 s"}, {10.2, "11 s"}, {59, "59 s"}, {60, "1 min"}, {200, "3 min 20 s"}, {7500, "2 h 5 min"},
    };
    for (const auto& [s, text] : durations) EXPECT_EQ(formatDuration(s), text) << s;
}

TEST(FileTransfersText, ProgressLineByState) {
    struct Case {
        const char* what;
        TransferUpdate t;
        std::string line;
    };
    auto running = [](std::uint64_t done, std::uint64_t total, double rate, std::optional<double> left) {
        TransferUpdate t = transfer(1, State::running);
        t.bytesDone = done;
        t.bytesTotal = total;
        t.bytesPerSecond = rate;
        t.secondsLeft = left;
        return t;
    };
    auto finishedWith = [](State s, bool incoming, std::uint32_t files, std::uint64_t bytes, std::string text) {
        TransferUpdate t = transfer(1, s, incoming);
        t.filesDone = t.filesTotal = files;
        t.bytesDone = t.bytesTotal = bytes;
        t.text = std::move(text);
        return t;
    };
    const std::vector<Case> cases{
        {"all known", running(12'400'000, 1'000'000'000, 85'300'000, 10.8), "12.4 MB of 1.0 GB · 85.3 MB/s · 11 s left"},
        {"rate not known yet", running(0, 4'200'000, 0, std::nullopt), "0 B of 4.2 MB"},
        {"size not known", running(5000, 0, 0, std::nullopt), "5.0 KB"},
        {"sent", finishedWith(State::done, false, 3, 4'200'000, ""), "Sent 3 files (4.2 MB)"},
        {"received one", finishedWith(State::done, true, 1, 800, ""), "Received 1 file (800 B)"},
        {"failed says why", finishedWith(State::failed, false, 0, 0, "The disk is full"), "The disk is full"},
        {"refused says why", finishedWith(State::refused, true, 0, 0, "Refused: too large"), "Refused: too large"},
        {"cancelled without text", finishedWith(State::cancelled, false, 0, 0, ""), "Cancelled"},
    };
    for (const Case& c : cases) EXPECT_EQ(transferLine(c.t), c.line) << c.what;
    EXPECT_EQ(transferTitle(transfer(4, State::running, true)), "item4 from Laptop");
    EXPECT_EQ(transferTitle(transfer(4, State::running, false)), "item4 to Laptop");
}

TEST(FileTransfersModel, RunningFirstThenNewestFinishedAndBars) {
    FileTransfers model;
    TransferUpdate a = transfer(1, State::running);
    a.bytesDone = 250;
    a.bytesTotal = 1000;
    model.apply(a);
    model.apply(transfer(2, State::running));
    model.apply(transfer(3, State::running));
    model.apply(transfer(2, State::failed));
    model.apply(transfer(3, State::done));
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, 1u);
    EXPECT_TRUE(rows[0].running);
    EXPECT_EQ(rows[0].permille, 250);
    EXPECT_EQ(rows[1].id, 3u);  // finished last, shown first of the finished
    EXPECT_EQ(rows[1].permille, 1000);
    EXPECT_FALSE(rows[1].running);
    EXPECT_EQ(rows[2].id, 2u);
    EXPECT_TRUE(rows[2].failed);
    EXPECT_TRUE(model.anyRunning());

    model.clearFinished();
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(model.rows()[0].id, 1u);
}

TEST(FileTransfersModel, FinishedWordStandsAndOnlyRecentAreKept) {
    FileTransfers model;
    model.apply(transfer(1, State::cancelled));
    model.apply(transfer(1, State::running));  // late progress after the cancel
    ASSERT_NE(model.find(1), nullptr);
    EXPECT_EQ(model.find(1)->state, State::cancelled);

    for (std::uint64_t id = 2; id <= 2 + FileTransfers::kRecentKept; ++id) model.apply(transfer(id, State::done));
    model.apply(transfer(100, State::running));
    EXPECT_EQ(model.rows().size(), FileTransfers::kRecentKept + 1);
    EXPECT_EQ(model.find(1), nullptr);
    EXPECT_EQ(model.find(2), nullptr);
    EXPECT_NE(model.find(100), nullptr);
}

TEST(FileTransfersModel, OnlyAnIncomingItemArrivingWholeBringsANotice) {
    struct Case {
        const char* what;
        State state;
        bool incoming;
        bool notice;
    };
    const std::vector<Case> cases{
        {"received", State::done, true, true},       {"sent", State::done, false, false},
        {"still coming", State::running, true, false}, {"broken", State::failed, true, false},
        {"cancelled", State::cancelled, true, false}, {"refused", State::refused, true, false},
    };
    for (const Case& c : cases) {
        FileTransfers model;
        std::vector<std::optional<ReceivedNotice>> told;
        model.listen([&](const std::optional<ReceivedNotice>& n) { told.push_back(n); });
        TransferUpdate t = transfer(7, c.state, c.incoming);
        t.name = "report.pdf";
        t.bytesDone = t.bytesTotal = 4'200'000;
        t.savedTo = "/home/u/Downloads/report (2).pdf";
        model.apply(t);
        model.apply(t);  // told again: no second notice
        ASSERT_EQ(told.size(), c.state == State::running ? 2u : 1u) << c.what;
        EXPECT_EQ(told[0].has_value(), c.notice) << c.what;
        if (c.notice) {
            EXPECT_EQ(told[0]->text, "Received \"report.pdf\" from Laptop (4.2 MB)");
            EXPECT_EQ(told[0]->folder, "/home/u/Downloads");
        }
    }
}

TEST(FileTransfersModel, ListenersComeAndGo) {
    FileTransfers model;
    int a = 0, b = 0;
    const int ta = model.listen([&](const auto&) { ++a; });
    model.listen([&](const auto&) { ++b; });
    model.apply(transfer(1, State::running));
    model.unlisten(ta);
    model.apply(transfer(1, State::done));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    model.clearFinished();
    EXPECT_EQ(b, 3);
    model.clearFinished();  // nothing to clear: nothing to tell
    EXPECT_EQ(b, 3);
}

TEST(FileTransfersLayout, PanelFitsItsAreaAndNoticeSitsAboveIt) {
    const Rect area = makeRect(0, 40, 1000, 700);
    const Scale s(96);
    const auto few = layoutTransferPanel(area, 2, s);
    EXPECT_EQ(few.rows.size(), 2u);
    EXPECT_TRUE(contains(area, few.panel));
    const auto many = layoutTransferPanel(area, 50, s);
    EXPECT_LT(many.rows.size(), 50u);
    EXPECT_TRUE(contains(area, many.panel));
    for (const auto& r : many.rows) EXPECT_LE(r.bar.bottom, rectHeight(many.panel));
    const auto notice = layoutReceivedNotice(area, few.panel, s);
    EXPECT_LE(notice.card.bottom, few.panel.top);
    EXPECT_LT(notice.text.right, notice.open.left);
    EXPECT_LT(notice.open.right, notice.close.left);
}

}  // namespace
}  // namespace brindle::app
