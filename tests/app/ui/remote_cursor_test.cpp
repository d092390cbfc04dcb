// The host's pointer in the session window: its shape is the view's own mouse cursor, scaled
// with the picture, and it is drawn where the host's user moved it until the local mouse moves.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

#include "app/ui/main_window.h"
#include "app/ui/remote_view.h"
#include "app/ui/session_window.h"
#include "app/ui/ui_fixture.h"
#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"
#include "support/scripted_cursor.h"

namespace brindle::app::testing {
namespace {

using brindle::testing::Peer;

// Left half red, right half blue, hot spot at (hotX, hotY).
std::shared_ptr<const stream::CursorImage> twoColours(int w, int h, int hotX, int hotY) {
    auto c = std::make_shared<stream::CursorImage>();
    c->width = w;
    c->height = h;
    c->hotX = hotX;
    c->hotY = hotY;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c->argb.push_back(x < w / 2 ? 0xFFFF0000 : 0xFF0000FF);
    return c;
}

bool waitCursor(UiFixture& ui, const std::function<bool(const RemoteCursor&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto seen = ui.framesSeen();
        if (pred(ui.state().frame().cursor)) {
            ui.settle();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ui.waitFrames(seen, left)) return false;
    }
}

TEST(RemoteCursorUi, TheHostsShapeIsTheViewsCursorAndItsMovesAreDrawn) {
    auto desk = std::make_shared<host::TestPatternDesk>(1280, 720, false);
    auto pointer = std::make_shared<brindle::testing::ScriptedCursor>();
    Peer host("Studio PC", brindle::testing::network(), std::make_shared<host::StreamingHostMedia>(desk, desk, pointer));
    const int port = host.listen();

    UiFixture ui;
    MainWindow& w = ui.desktop().main();
    SessionWindow& session = ui.desktop().session();
    w.show();
    QTest::keyClicks(w.addressEdit(), QString::fromStdString(brindle::testing::loopback(port)));
    QTest::keyClicks(w.passwordEdit(), QString::fromStdString(host.code()));
    const auto frames = ui.framesSeen();
    QTest::keyClick(w.passwordEdit(), Qt::Key_Return);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    ASSERT_TRUE(ui.waitFrames(frames));
    RemoteView* view = session.view();
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor) << "no shape told yet: the local arrow";

    // A text beam on the host: the app's state names it, the view wears it at the picture's scale.
    auto beam = twoColours(8, 16, 3, 8);
    pointer->setShape(beam);
    ASSERT_TRUE(waitCursor(ui, [&](const RemoteCursor& c) { return c.shape && *c.shape == *beam; }));
    const RemoteCursor told = ui.state().frame().cursor;
    EXPECT_EQ(told.shapeID, 1);
    EXPECT_EQ(told.shape->width, 8);
    EXPECT_EQ(told.shape->height, 16);
    EXPECT_FALSE(told.hostPosition);
    view->repaint();
    const ImageRect r = ui.state().frame().viewImageRect;
    const double scale = double(r.right - r.left) / 1280;
    const ScaledCursor want = scaleCursor(*beam, scale);
    const QCursor worn = view->cursor();
    ASSERT_EQ(worn.shape(), Qt::BitmapCursor);
    const QImage image = worn.pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(want.width, want.height));
    EXPECT_EQ(worn.hotSpot(), QPoint(want.hotX, want.hotY));
    EXPECT_EQ(image.pixel(0, want.height / 2), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(want.width - 1, want.height / 2), 0xFF0000FFu);

    // The host's user moves it: drawn at that place in the picture, until the local mouse moves.
    pointer->setPosition(640, 360);
    ASSERT_TRUE(waitCursor(ui, [](const RemoteCursor& c) { return c.hostMoves > 0; }));
    EXPECT_EQ(ui.state().frame().cursor.hostPosition, (std::pair<std::int64_t, std::int64_t>{640, 360}));
    view->repaint();
    const QPoint at(r.left + int(640 * scale) - want.hotX, r.top + int(360 * scale) - want.hotY);
    EXPECT_EQ(view->grab().toImage().pixel(at + QPoint(0, want.height / 2)), 0xFFFF0000u);
    const QPoint away(r.left + 10, r.top + 10);
    QMouseEvent move(QEvent::MouseMove, away, view->mapToGlobal(away), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    view->repaint();
    EXPECT_NE(view->grab().toImage().pixel(at + QPoint(0, want.height / 2)), 0xFFFF0000u);

    // The session's end gives the local arrow back.
    session.bar()->disconnectButton()->click();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return !session.isVisible(); }));
    ui.settle();
    EXPECT_FALSE(ui.state().frame().cursor.shape);
}

}  // namespace
}  // namespace brindle::app::testing
