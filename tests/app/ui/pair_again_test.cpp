// A host that forgot this PC: its refusal turns the address bar to that host with its password
// field and a notice saying why, and typing the host's new one-time password there pairs again.
#include <gtest/gtest.h>

#include <QTest>

#include "app/state/address_bar.h"
#include "app/ui/address_book_view.h"
#include "app/ui/main_window.h"
#include "app/ui/session_window.h"
#include "app/ui/ui_fixture.h"

namespace brindle::app::testing {
namespace {

using brindle::testing::Peer;

TEST(PairAgainUi, AHostThatForgotThisPCIsPairedAgainFromTheNotice) {
    UiFixture ui;
    const std::string ownID = ui.store().Snapshot().DeviceID;
    MainWindow& w = ui.desktop().main();
    w.resize(1100, 720);
    w.show();
    SessionWindow& session = ui.desktop().session();
    Peer host("Studio PC", brindle::testing::network());
    const int port = host.listen();

    QTest::keyClicks(w.addressEdit(), QString::fromStdString(brindle::testing::loopback(port)));
    QTest::keyClicks(w.passwordEdit(), QString::fromStdString(host.code()));
    QTest::keyClick(w.passwordEdit(), Qt::Key_Return);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    ASSERT_TRUE(host.log().waitHost(engine::HostEventKind::sessionStarted));  // its record is written
    ui.engine().DisconnectClient();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return !session.isVisible(); }));
    w.addressEdit()->clear();
    ASSERT_FALSE(w.layout().passwordShown);

    // The host forgets this PC; its card is clicked.
    ASSERT_TRUE(host.store().RevokeTrusted(ownID, config::DeviceRole::controller));
    auto* book = static_cast<AddressBookView*>(w.addressBook());
    (void)book->grab();
    ASSERT_EQ(book->hits().size(), 1u);
    const Rect card = book->hits()[0].Card;
    QTest::mouseClick(book, Qt::LeftButton, Qt::NoModifier,
                      QPoint((card.left + card.right) / 2, (card.top + card.bottom) / 2));
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return w.layout().passwordShown; }));
    EXPECT_EQ(w.addressEdit()->text().toStdString(), host.deviceID());
    EXPECT_TRUE(w.passwordEdit()->isVisible());
    EXPECT_EQ(ui.state().ui().state.clientNotice,
              "Studio PC no longer trusts this PC. Enter its one-time password to pair again.");
    EXPECT_EQ(addressHint(&ui.store(), host.deviceID(), ui.state().ui().state.pairAgainHostID), "");

    // A wrong password is refused like any; the bar keeps asking.
    const std::string wrong = host.code() == "000000" ? "111111" : "000000";
    QTest::keyClicks(w.passwordEdit(), QString::fromStdString(wrong));
    const auto refusals = ui.state().ui().state.pairAgainSeq;
    QTest::keyClick(w.passwordEdit(), Qt::Key_Return);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged,
                             [&] { return ui.state().ui().state.pairAgainSeq > refusals; }));
    EXPECT_TRUE(w.layout().passwordShown);
    EXPECT_FALSE(host.store().FindTrusted(ownID, config::DeviceRole::controller));

    // The host's password: paired again in place, one record, and no password row any more.
    w.passwordEdit()->clear();
    QTest::keyClicks(w.passwordEdit(), QString::fromStdString(host.code()));
    const auto hostMark = host.log().mark();
    QTest::keyClick(w.passwordEdit(), Qt::Key_Return);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::clientSessionChanged, [&] { return session.isVisible(); }));
    // The host writes its record of this PC as it admits it.
    ASSERT_TRUE(host.log().waitHost(engine::HostEventKind::sessionStarted, hostMark));
    EXPECT_TRUE(host.store().FindTrusted(ownID, config::DeviceRole::controller));
    EXPECT_EQ(ui.store().Snapshot().TrustedDevices.size(), 1u);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return !w.layout().passwordShown; }));
    EXPECT_EQ(ui.state().ui().state.pairAgainHostID, "");
}

}  // namespace
}  // namespace brindle::app::testing
