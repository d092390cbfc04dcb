// Files either way over real TLS on loopback: whole and checked, cancelled from either side,
// cut off with the session, refused, and nothing at all on sessions without "files".
#include <gtest/gtest.h>

#include <fstream>

#include "core/files/file_ops.h"
#include "support/engine_peer.h"
#include "support/temp_dir.h"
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
using testing::TempDir;
using testing::listing;
using testing::readFile;
using testing::writeFile;

// The path and the flag are captured by copy, so the returned setup does not depend on the
// caller's arguments staying alive.
auto receivesInto(const fs::path& dir, bool refuse = false) {
    return [dir, refuse](EngineDeps& d) {
        d.files.receiveDir = dir;
        d.files.refuse = refuse;
    };
}

// Matches whatever way the transfer ends, be it done, failed, cancelled or refused, so a test sees
// the real result at once and not a timeout.
auto endOf(std::uint64_t transfer) {
    return [transfer](const TransferEvent& e) { return e.transfer == transfer && e.state != TransferState::running; };
}
// The receiving side does not share the sender's id with the test, so this takes any incoming
// transfer. Pass a mark to skip earlier ones.
auto endOfIncoming = [](const TransferEvent& e) { return e.incoming && e.state != TransferState::running; };

// A paired session between two PCs that take files into folders of their own.
struct Session {
    // The folders are declared before the peers, so they exist when the peers are set up and are
    // removed only after both peers are gone.
    TempDir hostDir, ctrlDir, source;
    Peer host;
    Peer ctrl;
    explicit Session(ProtocolOffer ctrlOffer = {}, bool hostRefuses = false)
        : host("host-pc", network(), nullptr, receivesInto(hostDir.path(), hostRefuses)),
          ctrl("ctrl-pc", network(), nullptr, [&](EngineDeps& d) {
              receivesInto(ctrlDir.path())(d);
              d.protocol = ctrlOffer;
          }) {
        const int port = host.listen();
        // Both marks are taken before Connect, so an event that comes quickly still lies after its
        // mark.
        auto mark = ctrl.log().mark();
        auto hostMark = host.log().mark();
        // The checks are EXPECT because the ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
        auto outcome = ctrl.log().waitOutcome(mark);
        EXPECT_TRUE(outcome && outcome->kind == ClientEventKind::connected);
        // The host is waited for as well, since a test may send from its side straight away.
        EXPECT_TRUE(host.log().waitHost(HostEventKind::sessionStarted, hostMark));
    }
};

TEST(Files, AFileAndAThousandFileFolderCrossBothWaysWholeAndChecked) {
    Session s;
    // The extra 17 bytes make the last piece a short one, because pieces are sized in whole KiB.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The bytes vary with their position, so a lost piece or two swapped neighbours would change
    // the content.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeFile(s.source / "big.bin", big);
    for (int i = 0; i < 1000; ++i)
        writeFile(s.source / "Many" / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt"),
                  "file " + std::to_string(i));
    writeFile(s.hostDir / "big.bin", "already here");

    auto ctrlMark = s.ctrl.log().mark();
    auto hostMark = s.host.log().mark();
    auto id = s.ctrl.engine().SendFiles(FileSide::toHost, {s.source / "big.bin", s.source / "Many"});
    ASSERT_TRUE(id) << id.error().message();
    auto sent = s.ctrl.log().waitTransfer(endOf(*id), ctrlMark, 120s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->state, TransferState::done) << sent->text;
    // Files are counted and folders are not: big.bin plus the 1000 small ones.
    EXPECT_EQ(sent->filesDone, 1001u);
    // The small files add 7,890 bytes to the 3,145,745 of big.bin. That makes 3,153,635, shown as
    // 3.2 MB, while big.bin alone shows as 3.1 MB.
    EXPECT_EQ(sent->text, "Sent \"2 items\" (1001 files, 3.2 MB) to host-pc");
    auto received = s.host.log().waitTransfer(endOfIncoming, hostMark, 120s);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->state, TransferState::done) << received->text;
    EXPECT_EQ(received->filesDone, 1001u);
    EXPECT_EQ(received->savedTo, s.hostDir / "Many");
    // The file already there stays; the new one takes the next free name.
    EXPECT_EQ(readFile(s.hostDir / "big.bin"), "already here");
    EXPECT_EQ(readFile(s.hostDir / "big (1).bin"), big);
    // The event of a single file keeps the name it was sent under. Only savedTo shows the name it
    // was given on disk.
    auto got = s.host.log().waitTransfer(
        [](const TransferEvent& e) { return e.incoming && e.file == "big.bin"; }, hostMark);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "Received file \"big.bin\" (3.1 MB)");
    EXPECT_EQ(got->savedTo, s.hostDir / "big (1).bin");
    for (int i = 0; i < 1000; ++i) {
        const auto rel = fs::path("Many") / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt");
        ASSERT_EQ(readFile(s.hostDir.path() / rel), "file " + std::to_string(i)) << rel;
    }
    // Two big files, the Many folder, its ten subfolders and the thousand files make 1013 entries,
    // so a leftover temporary file would show.
    EXPECT_EQ(listing(s.hostDir.path()).size(), 2u + 1u + 10u + 1000u);

    // And back: the host's user sends to the controller of the session.
    ctrlMark = s.ctrl.log().mark();
    auto back = s.host.engine().SendFiles(FileSide::toController, {s.source / "Many" / "d3" / "f3.txt"});
    ASSERT_TRUE(back) << back.error().message();
    auto home = s.ctrl.log().waitTransfer(endOfIncoming, ctrlMark);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->state, TransferState::done) << home->text;
    EXPECT_EQ(home->peerName, "host-pc");
    EXPECT_EQ(readFile(s.ctrlDir / "f3.txt"), "file 3");
    // A file picked from deep inside a folder arrives under its bare name, without Many or d3.
    EXPECT_EQ(listing(s.ctrlDir.path()), std::vector<std::string>{"f3.txt"});
}

// A file large enough to be cut off midway: sparse, so it costs the sender no disk.
fs::path largeFile(const TempDir& dir) {
    const auto p = dir / "large.bin";
    {
        // The inner block closes the stream, so the empty file exists and is no longer open when
        // it is resized to 1 GiB.
        std::ofstream out(p, std::ios::binary);
    }
    fs::resize_file(p, std::uintmax_t{1} << 30);
    return p;
}

TEST(Files, ACancelOrTheSessionsEndMidwayLeavesNothingBehindEitherWay) {
    enum class Stop { bySender, byReceiver, sessionEnds };
    for (Stop stop : {Stop::bySender, Stop::byReceiver, Stop::sessionEnds}) {
        SCOPED_TRACE(static_cast<int>(stop));
        // Each way of stopping gets a new session and empty folders, so nothing left by one can
        // hide in the next.
        Session s;
        const auto file = largeFile(s.source);
        auto ctrlMark = s.ctrl.log().mark();
        auto hostMark = s.host.log().mark();
        auto id = s.ctrl.engine().SendFiles(FileSide::toHost, {file});
        ASSERT_TRUE(id) << id.error().message();
        // The first bytes arrived.
        auto going = s.host.log().waitTransfer(
            [](const TransferEvent& e) { return e.incoming && e.state == TransferState::running && e.bytesDone > 0; },
            hostMark);
        ASSERT_TRUE(going);
        switch (stop) {
        case Stop::bySender:
            EXPECT_TRUE(s.ctrl.engine().CancelTransfer(*id));
            break;
        case Stop::byReceiver:
            // The receiver cancels by the number from its own event. The sender's id belongs to
            // the other engine.
            EXPECT_TRUE(s.host.engine().CancelTransfer(going->transfer));
            break;
        case Stop::sessionEnds:
            s.host.engine().DisconnectHostSession();
            break;
        }
        auto sent = s.ctrl.log().waitTransfer(endOf(*id), ctrlMark);
        auto received = s.host.log().waitTransfer(endOfIncoming, hostMark);
        ASSERT_TRUE(sent && received);
        EXPECT_EQ(sent->state, TransferState::cancelled) << sent->text;
        EXPECT_EQ(received->state, TransferState::cancelled) << received->text;
        // Fewer bytes than the total proves that the stop really came midway and not after the
        // last piece.
        EXPECT_LT(received->bytesDone, received->bytesTotal);
        // The sender's text names the peer and its reason only when the other side cancelled. When
        // the session ends, just the state is checked.
        if (stop == Stop::byReceiver) {
            EXPECT_EQ(sent->text, "Sending \"large.bin\" cancelled: cancelled by host-pc: Cancelled");
        }
        if (stop == Stop::bySender) {
            EXPECT_EQ(sent->text, "Sending \"large.bin\" cancelled");
        }
        EXPECT_TRUE(listing(s.hostDir.path()).empty()) << listing(s.hostDir.path()).front();
        // The transfer is over, so its id can no longer be cancelled.
        EXPECT_FALSE(s.ctrl.engine().CancelTransfer(*id));
    }
}

TEST(Files, ARefusingHostSaysWhyAndNothingIsSent) {
    Session s({}, true);
    writeFile(s.source / "a.txt", "a");
    auto mark = s.ctrl.log().mark();
    auto id = s.ctrl.engine().SendFiles(FileSide::toHost, {s.source / "a.txt"});
    // SendFiles itself succeeds. The host's refusal arrives later, as the event that ends the
    // transfer.
    ASSERT_TRUE(id);
    auto sent = s.ctrl.log().waitTransfer(endOf(*id), mark);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->state, TransferState::refused);
    EXPECT_EQ(sent->text, "host-pc refused \"a.txt\": Files refused by the user of this PC");
    EXPECT_TRUE(listing(s.hostDir.path()).empty());
}

TEST(Files, SessionsWithoutTheFeatureHaveNoTransfers) {
    FeatureSet withoutFiles = FeatureSet::all();
    withoutFiles.remove(Feature::files);
    // Only the controller's offer is limited, once by the older version and once by a v2 without
    // the feature. The host keeps its defaults, so the session must settle on what both have.
    for (ProtocolOffer offer : {ProtocolOffer{ProtocolVersion::v1, {}}, ProtocolOffer{ProtocolVersion::v2, withoutFiles}}) {
        Session s(offer);
        writeFile(s.source / "a.txt", "a");
        auto id = s.ctrl.engine().SendFiles(FileSide::toHost, {s.source / "a.txt"});
        // Here the call fails at once and gives no id, unlike a refusal by the host. The host's
        // side may not send either.
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message(), "No session to a PC that takes files");
        EXPECT_FALSE(s.host.engine().SendFiles(FileSide::toController, {s.source / "a.txt"}));
    }
}

// Pieces are at their largest on a fast path and shrink on a slow one, so a
// typed key never waits long behind one.
TEST(FilePieces, FitTheMeasuredPath) {
    struct Case {
        double rate;
        std::size_t bytes;
    };
    // The 5e6 case allows 100,000 bytes, a fiftieth of the rate. Six steps of 16,384 make 98,304,
    // which fits, and a seventh would not. At 100e3 the same share is 2,000 bytes, so the 16 KiB
    // minimum applies, and at 1e9 it is 20 MB, so the 112 KiB maximum does.
    const std::vector<Case> cases = {
        {0, 112 * 1024},           // never found slow
        {100e3, 16 * 1024},        // slower than one small piece in the wait: the smallest
        {5e6, 96 * 1024},          // 100 kB fit, in 16 KiB steps
        {1e9, 112 * 1024},         // more than the largest fits
    };
    for (const auto& c : cases) EXPECT_EQ(chunkBytes(c.rate), c.bytes) << c.rate;
}

}  // namespace
}  // namespace brindle
