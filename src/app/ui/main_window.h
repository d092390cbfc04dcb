#pragma once
// The main window: this PC's identity and one-time password in the sidebar, the address bar,
// the controller's status line and the address book. It is also where the engine's messages
// land on the UI thread.
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "app/state/main_layout.h"
#include "app/ui/app_context.h"
#include "app/ui/connect_progress.h"
#include "app/ui/controls.h"

namespace brindle::app {

class HostBanner;
class MainFiles;

class MainWindow : public QWidget {
public:
    MainWindow(AppContext& ctx, UiHub& hub);
    ~MainWindow() override;

    // Wires the engine's messages; after the other windows exist.
    void connectMessages();

    void updateControls();
    void relayoutMainWindow();
    // The typed address changed, or the trusted list: the password row may come or go.
    void addressChanged();
    // A DPI change: fonts, then every window's layout.
    void applyDpi(int dpi);

    const MainLayout& layout() const { return layout_; }
    FieldEdit* addressEdit() const { return address_; }
    FieldEdit* passwordEdit() const { return password_; }
    StyledButton* button(int id) const;
    QWidget* addressBook() const { return book_; }
    HostBanner* hostBanner() const { return banner_; }
    MainFiles& files() { return *files_; }
    int focusedField() const { return focusedField_; }
    void setFocusedField(int id, bool focused);

    // Closing: in kiosk mode only hides; otherwise removes the tray icon, closes the engine
    // beside the UI thread and quits when that is done.
    void closeMainWindow();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void createControls();
    void layoutControls(int width, int height);
    void drawMainWindow(QPainter& p);
    void connectFromAddressBar();
    void copyDeviceID();
    void newPassword();
    void applyMinimumSize();
    std::string addressText() const;
    std::string pairAgainID() const;
    // A host that forgot this PC refused it: the bar names that host and asks for its password.
    void followPairAgain();

    AppContext& ctx_;
    UiHub& hub_;
    MainLayout layout_;
    FieldEdit* address_ = nullptr;
    FieldEdit* password_ = nullptr;
    StyledButton* connect_ = nullptr;
    StyledButton* copy_ = nullptr;
    StyledButton* newPassword_ = nullptr;
    StyledButton* settings_ = nullptr;
    QWidget* book_ = nullptr;
    HostBanner* banner_ = nullptr;
    ConnectProgress* progress_ = nullptr;
    std::unique_ptr<MainFiles> files_;
    int focusedField_ = 0;
    bool copied_ = false;
    bool closing_ = false;
    bool watchingScreen_ = false;
    std::uint64_t pairAgainSeen_ = 0;
    std::string pairAgainShown_;
    QMetaObject::Connection dpiWatch_;
    QTimer reconnectTimer_;  // timer 1
    QTimer copiedTimer_;     // timer 2
};

}  // namespace brindle::app
