// The controller's clipboard in the desktop program: the host's copy lands on QClipboard, a
// copy here goes to the host, the toolbar switch stops both, and the switch shows only for a
// session that shares the clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "app/ui/clipboard_toggle.h"
#include "app/ui/main_window.h"
#include "app/ui/session_window.h"
#include "app/ui/ui_fixture.h"
#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"
#include "support/fake_clipboard.h"

namespace brindle::app::testing {
namespace {

using brindle::testing::FakeClipboard;
using brindle::testing::Peer;

clipboard::Item textItem(std::string_view s) { return {std::string(clipboard::kTextFormat), Bytes(s.begin(), s.end())}; }

struct ClipboardHost {
    std::shared_ptr<host::TestPatternDesk> desk = std::make_shared<host::TestPatternDesk>(640, 360, false);
    std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
    Peer peer{"Studio PC", brindle::testing::network(), std::make_shared<host::StreamingHostMedia>(desk, desk),
              [this](engine::EngineDeps& d) { d.clipboard = clip; }};
    int port = peer.listen();
};

// Pairs from the main window; the session's clipboard switch once it shows.
ClipboardToggle* openSession(UiFixture& ui, ClipboardHost& studio) {
    SessionWindow& session = ui.desktop().session();
    ui.desktop().main().show();
    ui.connectFromMainWindow(studio.port, studio.peer.code());
    if (!ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); })) return nullptr;
    // The host shares its clipboard from its session's start on.
    if (!studio.peer.log().waitHost(engine::HostEventKind::sessionStarted)) return nullptr;
    ClipboardToggle* toggle = session.bar()->clipboardToggle();
    if (!ui.waitUntil(&EngineBridge::stateChanged, [&] { return toggle->isVisibleTo(session.bar()); })) return nullptr;
    return toggle;
}

TEST(ClipboardUi, CopiesCrossBothWaysAndTheSwitchStopsThem) {
    ClipboardHost studio;
    UiFixture ui;
    ClipboardToggle* toggle = openSession(ui, studio);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), "Clipboard on");
    QClipboard* board = QGuiApplication::clipboard();

    // The host's copy is put here.
    const std::string hostText = "von dr\xc3\xbc" "ben \xe2\x9c\x93";
    studio.clip->change(textItem(hostText));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return board->text() == QString::fromStdString(hostText); }));
    EXPECT_TRUE(toggle->toolTip().endsWith(QStringLiteral("\nClipboard from Studio PC: 12 characters of text")))
        << toggle->toolTip().toStdString();

    // A copy here goes there; what came from there is not sent back.
    board->setText(QStringLiteral("von hier"));
    ASSERT_TRUE(studio.clip->waitOwned(1));
    EXPECT_EQ(studio.clip->owned(), std::vector{textItem("von hier")});

    // Off: the next copy stays here; the host's are refused.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), "Clipboard off");
    auto mark = studio.peer.log().mark();
    studio.clip->change(textItem("secret"));
    ASSERT_TRUE(studio.peer.log().waitClipboardRefused(mark));

    board->setText(QStringLiteral("mine only"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    board->setText(QStringLiteral("shared again"));
    ASSERT_TRUE(studio.clip->waitOwned(2));
    EXPECT_EQ(studio.clip->owned().back(), textItem("shared again"));
    EXPECT_EQ(studio.clip->owned().size(), 2u);
}

TEST(ClipboardUi, TheSettingStartsASessionWithSharingOff) {
    ClipboardHost studio;
    UiFixture ui;
    ASSERT_TRUE(ui.store().SetShareClipboard(false));
    ClipboardToggle* toggle = openSession(ui, studio);
    ASSERT_TRUE(toggle);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return toggle->text() == "Clipboard off"; }));
    auto mark = studio.peer.log().mark();
    studio.clip->change(textItem("not for you"));
    auto refused = studio.peer.log().waitClipboardRefused(mark);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "clipboard sharing is off");
}

}  // namespace
}  // namespace brindle::app::testing
