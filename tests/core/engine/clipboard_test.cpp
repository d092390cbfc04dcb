// v2 "clipboard" between two engines over real TLS on loopback, the host with a fake
// clipboard: items cross both ways whole, nothing comes back as an echo, the bounds refuse
// with a line on both sides, and a session without the feature carries nothing.
#include <gtest/gtest.h>

#include "support/engine_peer.h"
#include "support/fake_clipboard.h"
#include "support/recording_media.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::protocol;
using testing::FakeClipboard;
using testing::loopback;
using testing::network;
using testing::Peer;
using testing::RecordingMedia;

clipboard::Item textItem(std::string_view s) {
    return {std::string(clipboard::kTextFormat), Bytes(s.begin(), s.end())};
}

// Several pieces, and characters of every UTF-8 length.
std::string bigText(std::size_t bytes) {
    const std::string unit = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n";  // 11 bytes
    std::string s;
    while (s.size() + unit.size() <= bytes) s += unit;
    return s;
}

struct Session {
    std::shared_ptr<FakeClipboard> hostClip = std::make_shared<FakeClipboard>();
    std::shared_ptr<RecordingMedia> media = std::make_shared<RecordingMedia>();
    Peer host;
    Peer ctrl;
    explicit Session(ProtocolOffer ctrlOffer = {}, const std::function<void(Peer&, Peer&)>& before = {})
        : host("host-pc", network(), media, [&](EngineDeps& d) { d.clipboard = hostClip; }),
          ctrl("ctrl-pc", network(), nullptr, [&](EngineDeps& d) { d.protocol = ctrlOffer; }) {
        if (before) before(host, ctrl);
        const int port = host.listen();
        auto mark = ctrl.log().mark();
        if (!ctrl.engine().Connect(loopback(port), host.code())) throw std::runtime_error("connect");
        auto outcome = ctrl.log().waitOutcome(mark);
        if (!outcome || outcome->kind != ClientEventKind::connected) throw std::runtime_error("not connected");
        if (!host.log().waitHost(HostEventKind::sessionStarted)) throw std::runtime_error("no session");
    }
};

TEST(Clipboard, CrossesBothWaysWholeAndNeverEchoes) {
    Session s;
    // Controller to host: the host owns it and both say so.
    const std::string big = bigText(3 * 1024 * 1024 + 5);
    auto hostMark = s.host.log().mark();
    auto ctrlMark = s.ctrl.log().mark();
    ASSERT_TRUE(s.ctrl.engine().OfferClipboard(textItem(big)));
    ASSERT_TRUE(s.hostClip->waitOwned(1));
    EXPECT_EQ(s.hostClip->owned()[0], textItem(big));
    auto got = s.host.log().waitClipboardReceived(hostMark);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->asHost);
    EXPECT_EQ(got->text, "Clipboard from ctrl-pc: " + clipboard::describeItem(textItem(big)));
    auto sent = s.ctrl.log().waitClipboardSent(ctrlMark);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->text, "Clipboard sent to host-pc: " + clipboard::describeItem(textItem(big)));
    EXPECT_EQ(sent->size, big.size());

    // Host to controller, non-ASCII.
    ctrlMark = s.ctrl.log().mark();
    hostMark = s.host.log().mark();
    s.hostClip->change(textItem("gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93"));
    auto received = s.ctrl.log().waitClipboardReceived(ctrlMark);
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->asHost);
    EXPECT_EQ(*received->item, textItem("gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93"));
    EXPECT_EQ(received->text, "Clipboard from host-pc: 11 characters of text");
    ASSERT_TRUE(s.host.log().waitClipboardSent(hostMark));

    // What came in goes back out as the front end sets it on its own clipboard: not sent. The
    // next real copy is the first item the host gets after it.
    ctrlMark = s.ctrl.log().mark();
    auto echo = s.ctrl.engine().OfferClipboard(*received->item);
    ASSERT_TRUE(echo);
    EXPECT_FALSE(*echo);
    ASSERT_TRUE(s.ctrl.engine().OfferClipboard(textItem("next")));
    ASSERT_TRUE(s.hostClip->waitOwned(2));
    EXPECT_EQ(s.hostClip->owned()[1], textItem("next"));
    auto nextSent = s.ctrl.log().waitClipboardSent(ctrlMark);
    ASSERT_TRUE(nextSent);
    EXPECT_EQ(nextSent->size, 4u);

    // Nor does the host send back what the controller gave it.
    hostMark = s.host.log().mark();
    ctrlMark = s.ctrl.log().mark();
    s.hostClip->change(textItem("next"));
    s.hostClip->change(textItem("after"));
    auto after = s.ctrl.log().waitClipboardReceived(ctrlMark);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after->item, textItem("after"));

    // Images too.
    const clipboard::Item png{std::string(clipboard::kPngFormat),
                              Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3}};
    ASSERT_TRUE(s.ctrl.engine().OfferClipboard(png));
    ASSERT_TRUE(s.hostClip->waitOwned(3));
    EXPECT_EQ(s.hostClip->owned()[2], png);
}

TEST(Clipboard, ItemsOverABoundAreRefusedWithALineOnBothSides) {
    Session s({}, [](Peer& host, Peer& ctrl) {
        ASSERT_TRUE(host.store().SetClipboardMaxBytes(100 * 1024));
        ASSERT_TRUE(ctrl.store().SetClipboardMaxBytes(200 * 1024));
    });
    const std::string over = bigText(150 * 1024);

    // The controller's item is within its own bound and over the host's: announced, refused
    // there, and the controller is told.
    auto hostMark = s.host.log().mark();
    auto ctrlMark = s.ctrl.log().mark();
    ASSERT_TRUE(s.ctrl.engine().OfferClipboard(textItem(over)));
    auto refusedHere = s.host.log().waitClipboardRefused(hostMark);
    ASSERT_TRUE(refusedHere);
    EXPECT_FALSE(refusedHere->outgoing);
    EXPECT_EQ(refusedHere->text, "Clipboard from ctrl-pc refused: " + clipboard::byteSize(over.size()) +
                                     " is over the limit of 100.0 KiB");
    auto toldThere = s.ctrl.log().waitClipboardRefused(ctrlMark);
    ASSERT_TRUE(toldThere);
    EXPECT_TRUE(toldThere->byPeer);
    EXPECT_EQ(toldThere->text, "host-pc refused the clipboard: " + refusedHere->reason);

    // The host's item over its own bound never leaves it.
    hostMark = s.host.log().mark();
    s.hostClip->change(textItem(over));
    auto notSent = s.host.log().waitClipboardRefused(hostMark);
    ASSERT_TRUE(notSent);
    EXPECT_TRUE(notSent->outgoing);
    EXPECT_FALSE(notSent->byPeer);
    EXPECT_EQ(notSent->text.rfind("Clipboard not sent to ctrl-pc: ", 0), 0u) << notSent->text;

    // The session goes on, and the next item within the bounds crosses.
    ASSERT_TRUE(s.ctrl.engine().OfferClipboard(textItem("small")));
    ASSERT_TRUE(s.hostClip->waitOwned(1));
    EXPECT_EQ(s.hostClip->owned().back(), textItem("small"));
    EXPECT_EQ(s.hostClip->owned().size(), 1u);
}

TEST(Clipboard, SharingOffOnEitherSideCarriesNothing) {
    // The controller turned it off: its copies stay here, the host's are refused.
    {
        Session s;
        s.ctrl.engine().SetClipboardSharing(false);
        auto hostMark = s.host.log().mark();
        s.hostClip->change(textItem("secret"));
        auto refused = s.host.log().waitClipboardRefused(hostMark);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->text, "ctrl-pc refused the clipboard: clipboard sharing is off");
        auto mine = s.ctrl.engine().OfferClipboard(textItem("mine"));
        ASSERT_TRUE(mine);
        EXPECT_FALSE(*mine);
        s.ctrl.engine().SetClipboardSharing(true);
        ASSERT_TRUE(s.ctrl.engine().OfferClipboard(textItem("shared")));
        ASSERT_TRUE(s.hostClip->waitOwned(1));
        EXPECT_EQ(s.hostClip->owned(), std::vector{textItem("shared")});
    }
    // The host's setting is off.
    {
        Session s({}, [](Peer& host, Peer&) { ASSERT_TRUE(host.store().SetShareClipboard(false)); });
        auto ctrlMark = s.ctrl.log().mark();
        ASSERT_TRUE(s.ctrl.engine().OfferClipboard(textItem("x")));
        auto refused = s.ctrl.log().waitClipboardRefused(ctrlMark);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->reason, "clipboard sharing is off");
        EXPECT_TRUE(s.hostClip->owned().empty());
    }
}

// A v1 controller and a v2 one without the feature: nothing of the clipboard is offered or
// sent, and the session goes on as before (input still lands after the host's copies).
TEST(Clipboard, SessionsWithoutTheFeatureCarryNothing) {
    FeatureSet without = FeatureSet::all();
    without.remove(Feature::clipboard);
    const ProtocolOffer offers[] = {{ProtocolVersion::v1, {}}, {ProtocolVersion::v2, without}};
    for (const ProtocolOffer& offer : offers) {
        SCOPED_TRACE(offer.newest == ProtocolVersion::v1 ? "v1" : "v2 without clipboard");
        Session s(offer);
        EXPECT_EQ(s.ctrl.engine().OfferClipboard(textItem("x")).error().message(),
                  "the remote computer does not share a clipboard");
        s.hostClip->change(textItem("from the host"));
        ASSERT_TRUE(s.ctrl.engine().SendInput({InputKind::key, 0, 0, 0, true, 65}));
        ASSERT_TRUE(s.media->waitEvents(1));
        for (Peer* p : {&s.host, &s.ctrl})
            for (const auto& e : p->log().events()) {
                EXPECT_FALSE(std::holds_alternative<ClipboardReceived>(e));
                EXPECT_FALSE(std::holds_alternative<ClipboardSent>(e));
                EXPECT_FALSE(std::holds_alternative<ClipboardRefused>(e));
            }
        EXPECT_TRUE(s.hostClip->owned().empty());
        auto outcome = s.ctrl.log().waitClient(ClientEventKind::connected);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->protocol.has(Feature::clipboard));
    }
}

}  // namespace
}  // namespace brindle
