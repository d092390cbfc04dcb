#pragma once
// What every window of the program shares: the theme, the store and engine, the UI state the
// engine threads write, the background tasks, and the few outside effects (message boxes,
// start-up registration) that tests replace.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "app/bridge/background.h"
#include "app/bridge/engine_bridge.h"
#include "app/state/app_state.h"
#include "app/state/file_transfers.h"
#include "app/state/startup_rules.h"
#include "app/ui/theme.h"
#include "core/base/error.h"
#include "core/config/config_store.h"
#include "core/engine/remote_engine.h"
#include "core/input/input_queue.h"

class QWidget;

namespace brindle::app {

enum class BoxIcon { error, warning };
enum class BoxButtons { ok, yesNo };
enum class BoxAnswer { ok, yes, no };

// A modal message box with plain text; returns when it is closed.
using MessageBoxFn =
    std::function<BoxAnswer(QWidget* owner, const QString& text, const QString& caption, BoxIcon, BoxButtons)>;
BoxAnswer showMessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon, BoxButtons buttons);
// The platform's file dialog for one or more files; empty when cancelled.
QStringList pickFilesToSend(QWidget* owner, const QString& caption);
// The folder in the desktop's file manager.
void openFolderOnDesktop(const std::string& folder);

// Files: what the views ask of the engine, filled by start-up; an empty send leaves its controls
// hidden. A send may take a while (it reads the files), so the views call it off the UI thread;
// what happens next arrives as TransferUpdates in AppContext::transfers. Paths are UTF-8.
struct FileActions {
    std::function<Status(std::vector<std::string> paths)> sendToHost;        // the active session's host
    std::function<Status(std::vector<std::string> paths)> sendToController;  // the controller of this PC's session
    std::function<void(std::uint64_t id)> cancel;
    // Whether the peer of that session takes files now (both sides speak "files"); unset means
    // it does whenever the send is set.
    std::function<bool()> hostTakesFiles, controllerTakesFiles;
    // The desktop's file dialog and file manager; tests replace them.
    std::function<QStringList(QWidget* owner, const QString& caption)> pickFiles = pickFilesToSend;
    std::function<void(const std::string& folder)> openFolder = openFolderOnDesktop;
};

struct AppContext {
    Theme& theme;
    config::ConfigStore* store = nullptr;    // may be absent while start-up runs
    engine::RemoteEngine* engine = nullptr;  // likewise
    AppState& state;
    EngineBridge& bridge;
    BackgroundTasks& tasks;
    input::InputQueue& inputQueue;
    AppMode mode{};
    MessageBoxFn messageBox = showMessageBox;
    // Registers or removes the start-up entry; may block (it runs a child process).
    std::function<Status(bool enable)> setAutoStart{};
    // File transfers: the model the views show, fed on the UI thread, and what they ask.
    FileTransfers transfers{};
    FileActions files{};
};

class MainWindow;
class SessionWindow;
class SettingsWindow;
class AddressBookView;
class TrayIcon;
class Connector;
class ListenControl;

// The program's windows and their helpers, so each can reach the others. Filled once by
// start-up; a missing one is skipped.
struct UiHub {
    MainWindow* main = nullptr;
    SessionWindow* session = nullptr;
    SettingsWindow* settings = nullptr;
    AddressBookView* book = nullptr;
    TrayIcon* tray = nullptr;
    Connector* connector = nullptr;
    ListenControl* listen = nullptr;
};

}  // namespace brindle::app
