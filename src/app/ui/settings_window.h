#pragma once
// The settings window: the listening port and the Start/Stop listening button, the two
// start-up toggles, the Internet relay address (its token masked unless shown), and the
// trusted PCs with the switch that asks before one comes in. Created hidden with the main window, then
// only shown and hidden.
#include <QWidget>

#include "app/state/settings_layout.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"
#include "app/ui/trusted_pcs_view.h"

namespace brindle::app {

class SettingsWindow : public QWidget {
public:
    SettingsWindow(AppContext& ctx, UiHub& hub, QWidget* owner);
    ~SettingsWindow() override;

    void showSettingsWindow();
    // Saves the relay field; hides the window unless that failed (then says why).
    void hideSettingsWindow();
    void relayoutSettingsWindow();
    void updateListenButton(bool listening);

    // The relay field as typed, saved when it differs from the effective address; a saved
    // change restarts Internet hosting while listening.
    [[nodiscard]] Status saveRelayFromField();

    const SettingsLayout& layout() const { return layout_; }
    FieldEdit* portEdit() const { return port_; }
    FieldEdit* relayEdit() const { return relay_; }
    StyledButton* button(int id) const;
    StyledButton* askToggle() const { return ask_; }
    StyledButton* securePairingToggle() const { return securePairing_; }
    StyledButton* shareClipboardToggle() const { return shareClipboard_; }
    StyledButton* revealLink() const { return reveal_; }
    TrustedPcsView* trustedPcs() const { return trusted_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refreshFields();
    void onListenButton();
    void onStartListeningToggle();
    void onStartWithSystemToggle();
    void onAskToggle();
    // Stores the toggle's other state, or says why it could not.
    void flipStoredToggle(StyledButton* toggle, Status (config::ConfigStore::*store)(bool));
    void onRevealLink();
    bool saveRelayOrWarn();
    void setFocused(int id, bool focused);

    AppContext& ctx_;
    UiHub& hub_;
    SettingsLayout layout_;
    FieldEdit* port_;
    StyledButton* listen_;
    StyledButton* startListening_;
    StyledButton* startWithSystem_;
    FieldEdit* relay_;
    StyledButton* reveal_;
    StyledButton* ask_;
    StyledButton* securePairing_;
    StyledButton* shareClipboard_;
    TrustedPcsView* trusted_;
    StyledButton* done_;
    int focusedField_ = 0;
};

}  // namespace brindle::app
