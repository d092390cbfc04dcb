// The address book: a card per trusted host in name order, remove with confirmation, and a
// click that connects.
#include <gtest/gtest.h>

#include <QTest>

#include "app/ui/address_book_view.h"
#include "app/ui/connector.h"
#include "app/ui/main_window.h"
#include "app/ui/ui_fixture.h"

namespace brindle::app::testing {
namespace {

QPoint centreOf(const Rect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

class AddressBookUi : public ::testing::Test {
protected:
    UiFixture ui;
    AddressBookView* book = nullptr;

    // The hosts are stored out of name order, so the order of the cards has to come from the view.
    // The lower-case "attic" also tells a case-blind sort from a byte-wise one, which would put it
    // after "Workshop".
    void SetUp() override {
        ui.addTrustedHost("QEL-CCCCC-CCCCC-CCCCCC", "Workshop", "127.0.0.1:9");
        ui.addTrustedHost("QEL-AAAAA-AAAAA-AAAAAA", "attic", "127.0.0.1:9");
        ui.addTrustedHost(kNowhereID, "Den", "127.0.0.1:9");
        MainWindow& w = ui.desktop().main();
        w.resize(1100, 720);
        w.show();
        book = static_cast<AddressBookView*>(w.addressBook());
        repaint();
    }
    // grab() paints the widget at once, without waiting for the event loop. Call this after a
    // change to the store and before reading hits(), so that the list matches the cards now drawn.
    void repaint() { (void)book->grab(); }
    std::vector<std::string> shownIDs() {
        std::vector<std::string> ids;
        for (const auto& h : book->hits()) ids.push_back(h.ID);
        return ids;
    }
};

TEST_F(AddressBookUi, CardsInNameOrderAndRemovalAsksFirst) {
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"QEL-AAAAA-AAAAA-AAAAAA", kNowhereID, "QEL-CCCCC-CCCCC-CCCCCC"}));

    // The remove button shows on the hovered card; "No" keeps the PC.
    const bookCardHit den = book->hits()[1];
    // den is a copy, so its rectangles serve both clicks below whatever happens to the list behind
    // hits(). Index 1 is Den because the cards run attic, Den, Workshop.
    QTest::mouseMove(book, centreOf(den.Remove));
    // The answer must be queued before the click, as the fixture's message box replies at once and
    // says yes when the queue is empty, which would remove the PC here.
    ui.answers.push_back(BoxAnswer::no);
    QTest::mouseClick(book, Qt::LeftButton, Qt::NoModifier, centreOf(den.Remove));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Remove PC");
    EXPECT_EQ(ui.boxes[0].text,
              "Remove Den from the address book?\n\nYou will need its one-time password to pair again.");
    EXPECT_TRUE(ui.store().FindTrusted(kNowhereID, config::DeviceRole::host));

    ui.answers.push_back(BoxAnswer::yes);
    QTest::mouseClick(book, Qt::LeftButton, Qt::NoModifier, centreOf(den.Remove));
    EXPECT_FALSE(ui.store().FindTrusted(kNowhereID, config::DeviceRole::host));
    repaint();
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"QEL-AAAAA-AAAAA-AAAAAA", "QEL-CCCCC-CCCCC-CCCCCC"}));
}

// A card renamed in place: Escape keeps the old name, Enter stores the new one beside the
// record (the PC's own name stays), and the cards follow the new name's order.
TEST_F(AddressBookUi, RenamingACardInPlace) {
    CardRenamer* renamer = book->renamer();
    book->renameDeviceByID(kNowhereID);
    ASSERT_TRUE(renamer->active());
    EXPECT_TRUE(renamer->edit()->isVisible());
    EXPECT_EQ(renamer->edit()->text(), "Den");
    QTest::keyClicks(renamer->edit(), "Gone");
    QTest::keyClick(renamer->edit(), Qt::Key_Escape);
    EXPECT_FALSE(renamer->active());
    EXPECT_EQ(ui.store().FindTrusted(kNowhereID, config::DeviceRole::host)->DisplayName, "");

    book->renameDeviceByID(kNowhereID);
    QTest::keyClicks(renamer->edit(), " Zoo room ");  // replaces the selected name
    QTest::keyClick(renamer->edit(), Qt::Key_Return);
    EXPECT_FALSE(renamer->edit()->isVisible());
    auto den = ui.store().FindTrusted(kNowhereID, config::DeviceRole::host);
    EXPECT_EQ(den->DisplayName, "Zoo room");
    EXPECT_EQ(den->Name, "Den");
    repaint();
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"QEL-AAAAA-AAAAA-AAAAAA", "QEL-CCCCC-CCCCC-CCCCCC", kNowhereID}));
}

TEST_F(AddressBookUi, ClickingACardConnectsToThatPC) {
    const bookCardHit den = book->hits()[1];
    QTest::mouseClick(book, Qt::LeftButton, Qt::NoModifier, centreOf(den.Card));
    // Nobody listens at the card's address: the attempt is made and fails with the host named.
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] {
        return ui.state().ui().state.clientKind == engine::ClientEventKind::failed;
    }));
    EXPECT_FALSE(ui.state().ui().state.clientStatus.empty());
}

// While one card connects, clicking another ends that attempt and starts the new one.
TEST_F(AddressBookUi, AnotherCardTakesOverFromTheRunningAttempt) {
    auto denHole = brindle::testing::network().listen("127.0.0.1", 0);
    auto atticHole = brindle::testing::network().listen("127.0.0.1", 0);
    ASSERT_TRUE(denHole && atticHole);
    const std::string atticAddress = "127.0.0.1:" + std::to_string((*atticHole)->port());
    ui.addTrustedHost(kNowhereID, "Den", "127.0.0.1:" + std::to_string((*denHole)->port()));
    ui.addTrustedHost("QEL-AAAAA-AAAAA-AAAAAA", "attic", atticAddress);
    repaint();
    const bookCardHit attic = book->hits()[0];
    const bookCardHit den = book->hits()[1];
    ASSERT_EQ(den.ID, kNowhereID);

    QTest::mouseClick(book, Qt::LeftButton, Qt::NoModifier, centreOf(den.Card));
    ASSERT_TRUE(ui.state().clientConnecting());
    QTest::mouseClick(book, Qt::LeftButton, Qt::NoModifier, centreOf(attic.Card));
    EXPECT_EQ(ui.desktop().connector().bookTargetID(), attic.ID);
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] {
        const UIView v = ui.state().ui();
        return v.clientConnecting && v.state.clientTarget == atticAddress;
    }));
    // Clicking the card that says "Connecting…" starts nothing new.
    QTest::mouseClick(book, Qt::LeftButton, Qt::NoModifier, centreOf(attic.Card));
    EXPECT_EQ(ui.state().ui().state.clientTarget, atticAddress);
    EXPECT_TRUE(ui.state().clientConnecting());
}

}  // namespace
}  // namespace brindle::app::testing
