#pragma once
// The hand-painted controls: buttons in five styles (primary, secondary, danger, link and a
// toggle switch) and single-line edits with a placeholder and an Enter action.
#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <functional>

#include "app/state/palette.h"
#include "app/ui/theme.h"

namespace brindle::app {

// The numbers the windows' commands are known by.
enum ControlID : int {
    idAddressBook = 123,
    idAddressEdit = 132,
    idPasswordEdit = 134,
    idConnect = 135,
    idCancelConnect = 136,
    idFullScreen = 150,
    idDisconnect = 151,
    idCancelReconnect = 152,
    idConnectionPanel = 153,
    idMonitorPicker = 158,
    idCopy = 160,
    idNewPassword = 161,
    idSettings = 162,
    idPortEdit = 170,
    idRelayEdit = 171,
    idListen = 172,
    idStartListening = 173,
    idStartWithSystem = 174,
    idDone = 175,
};

enum class ButtonStyle { primary = 0, secondary = 1, danger = 2, link = 3, toggle = 4 };
enum class Align { left = 0, center = 1, right = 2 };

struct ButtonInfo {
    ButtonStyle style = ButtonStyle::secondary;
    Color background = colorWindow;
    int fontRole = 4;
    Align align = Align::center;  // every style but links is centred
};

// A pop-up menu in the program's dark colours and its font, not the platform's light menu.
void styleMenu(QMenu& menu, const Theme& theme);

class StyledButton : public QAbstractButton {
public:
    StyledButton(const Theme& theme, int id, const QString& text, ButtonInfo info, QWidget* parent);
    int id() const { return id_; }
    const ButtonInfo& info() const { return info_; }
    // Toggles only: whoever handles the click sets the new state.
    void setToggleOn(bool on);
    bool toggleOn() const { return on_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Focus that came from the keyboard shows a ring; a click does not.
    bool showsFocusRing() const;
    const Theme& theme_;
    int id_;
    ButtonInfo info_;
    bool on_ = false;
};

// What the window wants to hear from an edit.
struct EditHooks {
    std::function<void()> onEnter;
    std::function<void(bool focused)> onFocus;
    std::function<void()> onChange;
};

class FieldEdit : public QLineEdit {
public:
    FieldEdit(const Theme& theme, int id, int fontRole, const QString& placeholder, int placeholderRole, int maxLength,
              QWidget* parent);
    int id() const { return id_; }
    int fontRole() const { return role_; }
    void setHooks(EditHooks hooks) { hooks_ = std::move(hooks); }
    // After a DPI change.
    void refreshFont();
    const QString& placeholder() const { return placeholder_; }
    // While on and the edit has no focus, what follows the first "#" (a relay's token) shows
    // as dots; typing in the edit shows it as it is.
    void setMaskAfterHash(bool on);
    bool masksAfterHash() const { return maskAfterHash_; }
    // The text as painted now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    const Theme& theme_;
    int id_;
    int role_;
    QString placeholder_;
    int placeholderRole_;
    EditHooks hooks_;
    bool maskAfterHash_ = false;
};

// A widget's own paint without the platform's background, for hand-painted windows.
void prepareHandPainted(QWidget* widget);

}  // namespace brindle::app
