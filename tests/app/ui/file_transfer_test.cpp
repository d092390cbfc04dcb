// Sending and receiving files in the desktop program: drops and "Send files…" reach the send
// action, the transfer panel follows the model and cancels, a received item brings its notice
// in the window the user has open, and the host's "Send files to NAME" comes with the controller.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/ui/file_wiring.h"
#include "app/ui/host_banner.h"
#include "app/ui/main_files.h"
#include "app/ui/main_window.h"
#include "app/ui/received_notice_view.h"
#include "app/ui/send_files_button.h"
#include "app/ui/session_files.h"
#include "app/ui/session_window.h"
#include "app/ui/transfer_panel.h"
#include "app/ui/tray_icon.h"
#include "app/ui/ui_fixture.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace brindle::app::testing {
namespace {

using State = TransferUpdate::State;

// What the actions were asked, from whichever thread asked.
struct Calls {
    // Guards sends and cancels, which the recorded actions append to under this lock.
    std::mutex mu;
    std::vector<std::vector<std::string>> sends;
    std::vector<std::uint64_t> cancels;
    std::vector<std::string> opened;
    // Copies the record under the lock and leaves it in place, so sends pile up over a test and
    // back() is the latest one.
    std::vector<std::vector<std::string>> takeSends() {
        std::lock_guard lk(mu);
        return sends;
    }
};

// The actions keep a reference to `calls`, so it has to outlive the context they are stored in.
// Each send is recorded first and then answers with `outcome`, so a refused send shows up in the
// record too.
void wireActions(AppContext& ctx, Calls& calls, Status outcome = ok()) {
    auto send = [&calls, outcome](std::vector<std::string> paths) -> Status {
        std::lock_guard lk(calls.mu);
        calls.sends.push_back(std::move(paths));
        return outcome;
    };
    // Both directions share one recorder, so an entry does not tell which of the two was used; a
    // test knows it from the button or window it acted on.
    ctx.files.sendToHost = send;
    ctx.files.sendToController = send;
    ctx.files.cancel = [&calls](std::uint64_t id) {
        std::lock_guard lk(calls.mu);
        calls.cancels.push_back(id);
    };
    ctx.files.openFolder = [&calls](const std::string& folder) { calls.opened.push_back(folder); };
    // Answers in place of a file dialog, which would block the test waiting for a user.
    ctx.files.pickFiles = [](QWidget*, const QString&) { return QStringList{QStringLiteral("/data/picked.log")}; };
}

// The program with its file actions recorded and a session window of a usual size.
struct Wired {
    Calls calls;  // outlives the program that calls it
    UiFixture ui;
    // Bound from `ui`, so it has to be declared after it. The tests unpack this struct as [calls,
    // ui, session], which goes by declaration order: moving a field changes what those names mean.
    SessionWindow& session = ui.desktop().session();
    explicit Wired(Status outcome = ok()) {
        wireActions(ui.ctx(), calls, std::move(outcome));
        session.resize(1280, 800);
        session.layoutSessionWindow();
    }
};

// Drags `urls` over the session window and drops them; true when the drag was taken.
bool dragAndDrop(SessionWindow& window, const QList<QUrl>& urls) {
    // The events hold only a pointer to this data, so it lives until both have been delivered.
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(window.width() / 2.0, window.height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts the event as not accepted, so that an accepted event afterwards means a handler took
    // the drag.
    enter.ignore();
    QCoreApplication::sendEvent(&window, &enter);
    // Qt sends no drop to a widget that refused the drag, so the helper stops here too. The result
    // speaks of the drag alone; whether the drop led to a send is read from the recorded calls.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    return true;
}

// A transfer in mid-course. The time left is given, not worked out: 987.6 MB at 85.3 MB/s would be
// about 11.6 s, while 10.8 is what the panel is handed. State and direction stay at their
// defaults, which the panel shows as an outgoing transfer that can be cancelled.
TransferUpdate running(std::uint64_t id) {
    TransferUpdate t;
    t.id = id;
    t.peerName = "Office PC";
    t.name = "backup.tar";
    t.bytesDone = 12'400'000;
    t.bytesTotal = 1'000'000'000;
    t.bytesPerSecond = 85'300'000;
    t.secondsLeft = 10.8;
    t.filesTotal = 1;
    return t;
}

TEST(FileTransferUi, DropsAndSendFilesReachTheSendActionWithLocalPathsOnly) {
    Calls calls;
    UiFixture ui;
    SessionWindow& session = ui.desktop().session();
    session.resize(1280, 800);
    EXPECT_FALSE(dragAndDrop(session, {QUrl::fromLocalFile(QStringLiteral("/data/a.txt"))}))
        << "nothing to send with: the drop is refused";
    session.layoutSessionWindow();
    // isVisibleTo asks whether the button would show if the bar did, so the check does not need
    // the session window on screen.
    EXPECT_FALSE(session.bar()->sendFilesButton()->isVisibleTo(session.bar()));

    wireActions(ui.ctx(), calls);
    ASSERT_TRUE(dragAndDrop(session, {QUrl::fromLocalFile(QStringLiteral("/data/a.txt")),
                                      QUrl(QStringLiteral("https://example.com/b.txt")),
                                      QUrl::fromLocalFile(QStringLiteral("/data/folder")),
                                      QUrl(QStringLiteral("file://server/share/c.txt"))}));
    ui.settle();
    // One call carries both paths in the order they were dropped, the folder as a path of its own
    // and not as its contents.
    EXPECT_EQ(calls.takeSends(), (std::vector<std::vector<std::string>>{{"/data/a.txt", "/data/folder"}}));
    // With no local path among the URLs the drag is refused on entry, so no drop follows and no
    // empty list is sent.
    EXPECT_FALSE(dragAndDrop(session, {QUrl(QStringLiteral("https://example.com/b.txt"))}));

    // "Send files…" is the leftmost tool and sends what the dialog picked.
    session.layoutSessionWindow();
    SendFilesButton* send = session.bar()->sendFilesButton();
    ASSERT_TRUE(send->isVisibleTo(session.bar()));
    EXPECT_LT(send->geometry().right(), session.bar()->tools().keysButton()->x());
    // Without a focus policy, a click on the button leaves the keyboard focus where it was.
    EXPECT_EQ(send->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(send, Qt::LeftButton);
    ui.settle();
    // The drop's entry is still in the record, so the click's send is the last one.
    EXPECT_EQ(calls.takeSends().back(), std::vector<std::string>{"/data/picked.log"});

    // A host that does not take files: no button, no drop.
    ui.ctx().files.hostTakesFiles = [] { return false; };
    session.layoutSessionWindow();
    EXPECT_FALSE(send->isVisibleTo(session.bar()));
    EXPECT_FALSE(dragAndDrop(session, {QUrl::fromLocalFile(QStringLiteral("/data/a.txt"))}));
}

TEST(FileTransferUi, ARefusedSendIsShownToTheUser) {
    Wired w(fail("The remote PC does not take files"));
    auto& [calls, ui, session] = w;
    // The drag is still taken: the refusal is the result of the send itself, so it can only be
    // known after the drop. Its text then reaches the user unchanged, in a single box.
    ASSERT_TRUE(dragAndDrop(session, {QUrl::fromLocalFile(QStringLiteral("/data/a.txt"))}));
    ui.settle();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("The remote PC does not take files"));
}

TEST(FileTransferUi, PanelShowsTheProgressLineAndCancelAsksTheEngine) {
    Wired w;
    auto& [calls, ui, session] = w;
    TransferPanel* panel = session.files().panel();
    EXPECT_FALSE(panel->isVisibleTo(&session));

    // The update goes straight into the model with no engine behind it, and the panel has to
    // follow before apply() returns, as nothing runs the event loop in between.
    ui.ctx().transfers.apply(running(42));
    ASSERT_TRUE(panel->isVisibleTo(&session));
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_EQ(panel->rows()[0].title, "backup.tar to Office PC");
    // Sizes use decimal units, so 12,400,000 bytes read as 12.4 MB and 1,000,000,000 as 1.0 GB;
    // the 10.8 s left are shown as 11.
    EXPECT_EQ(panel->rows()[0].line, "12.4 MB of 1.0 GB · 85.3 MB/s · 11 s left");
    // Over the remote view, below the toolbar.
    EXPECT_GE(panel->y(), session.bar()->geometry().bottom());
    // The main window lists it too: the host follows its transfers there.
    EXPECT_TRUE(ui.desktop().main().files().panel()->isVisibleTo(&ui.desktop().main()));

    StyledButton* cancel = panel->cancelButton(0);
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(cancel->isVisibleTo(panel));
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("Cancel backup.tar to Office PC"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ui.settle();
    // The id from the update comes back in the cancel, which is how the engine can tell which
    // transfer is meant.
    EXPECT_EQ(calls.cancels, std::vector<std::uint64_t>{42});

    // The recorded cancel changes nothing in the model, so the test plays the engine's answer. It
    // carries id 42 again, and row 0 then shows the new text.
    TransferUpdate cancelled = running(42);
    cancelled.state = State::cancelled;
    cancelled.text = "Cancelled by Office PC";
    ui.ctx().transfers.apply(cancelled);
    EXPECT_EQ(panel->rows()[0].line, "Cancelled by Office PC");
    // This is the pointer taken before the update, so the panel must keep the row's button alive
    // and only hide it.
    EXPECT_FALSE(cancel->isVisibleTo(panel));
    ASSERT_TRUE(panel->clearButton()->isVisibleTo(panel));
    // Clearing removes the one finished row, and a panel without rows hides itself.
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisibleTo(&session));
}

TEST(FileTransferUi, AReceivedItemBringsItsNoticeWhereTheUserLooks) {
    struct Case {
        const char* what;
        bool sessionOpen, mainOpen;
    };
    for (const Case& c : {Case{"main window only", false, true}, Case{"session window open", true, true},
                          Case{"main window in the tray", false, false}}) {
        // A fresh program for each case, so no notice, transfer or tray message carries over from
        // the one before.
        Wired w;
        auto& [calls, ui, session] = w;
        MainWindow& main = ui.desktop().main();
        main.resize(1100, 720);
        if (c.mainOpen) main.show();
        if (c.sessionOpen) session.show();
        // Lets the windows finish showing before the update has to choose between them.
        QCoreApplication::processEvents();

        TransferUpdate done;
        done.id = 7;
        done.incoming = true;
        done.state = State::done;
        done.peerName = "Office PC";
        done.name = "report.pdf";
        done.bytesDone = done.bytesTotal = 4'200'000;
        done.filesDone = done.filesTotal = 1;
        // The saved name differs from the sent one, as when report.pdf already exists. The notice
        // below still uses the sender's name, and the folder to open comes from this path.
        done.savedTo = "/home/user/Downloads/report (1).pdf";
        ui.ctx().transfers.apply(done);

        // An open session window wins even when the main window is open too; otherwise the notice
        // goes to the main window, even one that is hidden in the tray.
        ReceivedNoticeView* shown = c.sessionOpen ? session.files().notice() : main.files().notice();
        ReceivedNoticeView* other = c.sessionOpen ? main.files().notice() : session.files().notice();
        ASSERT_TRUE(shown->notice()) << c.what;
        EXPECT_FALSE(other->notice()) << c.what;
        EXPECT_TRUE(shown->isVisibleTo(shown->window())) << c.what;
        EXPECT_EQ(shown->notice()->text, "Received \"report.pdf\" from Office PC (4.2 MB)");
        // Only a window the user cannot see needs the tray to say it.
        EXPECT_EQ(ui.desktop().tray().lastNotice().isEmpty(), c.mainOpen) << c.what;
        QTest::mouseClick(shown->openFolderButton(), Qt::LeftButton);
        EXPECT_EQ(calls.opened, std::vector<std::string>{"/home/user/Downloads"}) << c.what;
        EXPECT_FALSE(shown->isVisibleTo(shown->window())) << c.what;
        session.hide();
    }
}

TEST(FileTransferUi, TheHostSendsFilesToItsControllerOnlyWhileOneIsIn) {
    Calls calls;
    UiFixture ui{"Desk PC"};
    wireActions(ui.ctx(), calls);
    brindle::testing::Peer ctrl{"Laptop", brindle::testing::network()};
    const int port = ui.listenOnLoopback();
    ASSERT_NE(port, 0);
    MainWindow& main = ui.desktop().main();
    main.resize(1100, 720);
    main.show();
    QCoreApplication::processEvents();
    HostBanner* banner = main.hostBanner();
    EXPECT_FALSE(banner->sendFilesButton()->isVisibleTo(&main));

    // Marks the log before dialling, so an outcome that comes quickly still counts as new.
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(brindle::testing::loopback(port), ui.engine().CurrentPairCode().first));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, engine::ClientEventKind::connected) << outcome->text;
    // The controller can report the connection before this program's window has heard of it, so
    // the host's side is waited for separately.
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged,
                             [&] { return banner->sendFilesButton()->isVisibleTo(&main); }));
    EXPECT_EQ(banner->sendFilesButton()->text(), QStringLiteral("Send files to Laptop"));
    EXPECT_LE(banner->sendFilesButton()->geometry().right(), banner->disconnectButton()->x());
    QTest::mouseClick(banner->sendFilesButton(), Qt::LeftButton);
    ui.settle();
    EXPECT_EQ(calls.takeSends(), (std::vector<std::vector<std::string>>{{"/data/picked.log"}}));

    ctrl.engine().DisconnectClient();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged,
                             [&] { return banner->banner().kind == BannerKind::none; }));
    EXPECT_FALSE(banner->sendFilesButton()->isVisibleTo(&main));
}

// The whole way: a controller's engine sends a file to this desktop program's engine, whose
// news reaches the panel and the notice, and the file lands whole in the receiving folder.
TEST(FileTransferUi, AFileFromTheControllerArrivesWithItsNotice) {
    UiFixture ui{"Desk PC"};
    brindle::testing::TempDir dir;
    const auto inbox = dir / "in";
    std::filesystem::create_directories(inbox);
    engine::FileSettings settings;
    settings.receiveDir = inbox;
    ui.engine().SetFileSettings(settings);
    // The real actions this time, joined to the engine and its bridge instead of a record.
    wireFileActions(ui.ctx(), ui.engine(), ui.bridge());
    const std::string body(300000, 'x');
    // The source lies outside the inbox, so a notes.txt in there can only have come through the
    // transfer.
    brindle::testing::writeFile(dir / "notes.txt", body);
    brindle::testing::Peer ctrl{"Laptop", brindle::testing::network()};
    const int port = ui.listenOnLoopback();
    ASSERT_NE(port, 0);
    MainWindow& main = ui.desktop().main();
    main.resize(1100, 720);
    main.show();
    auto mark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(brindle::testing::loopback(port), ui.engine().CurrentPairCode().first));
    auto outcome = ctrl.log().waitOutcome(mark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, engine::ClientEventKind::connected) << outcome->text;
    // Sending waits until the host's side knows of a controller that takes files.
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::stateChanged, [&] { return ui.ctx().files.controllerTakesFiles(); }));

    auto id = ctrl.engine().SendFiles(engine::FileSide::toHost, {dir / "notes.txt"});
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(ui.waitUntil(&EngineBridge::transferEvent, [&] { return main.files().notice()->notice().has_value(); }));
    // 300,000 bytes in decimal units give 300.0 KB.
    EXPECT_EQ(main.files().notice()->notice()->text, "Received \"notes.txt\" from Laptop (300.0 KB)");
    EXPECT_EQ(main.files().notice()->notice()->folder, inbox.string());
    // Read as soon as the notice is up, so the file must be complete under its final name before
    // the notice appears.
    EXPECT_EQ(brindle::testing::readFile(inbox / "notes.txt"), body);
    ctrl.engine().DisconnectClient();
}

}  // namespace
}  // namespace brindle::app::testing
