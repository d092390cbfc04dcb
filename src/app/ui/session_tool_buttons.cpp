/*
 * Builds three toolbar buttons and the keys menu, and passes clicks on through hooks that the
 * session window sets. A click changes no setting here: the window decides, then reports back
 * through showViewOnly and showGrab. The handlers keep this object's address, so it must not move
 * once built.
 */
#include "app/ui/session_tool_buttons.h"

#include <algorithm>

#include "app/ui/paint.h"

namespace brindle::app {

SessionToolButtons::SessionToolButtons(const Theme& theme, QWidget* bar) : theme_(theme) {
    viewOnly_ = new StyledButton(theme, 0, QStringLiteral("View only"), {ButtonStyle::toggle, colorSidebar, 1}, bar);
    viewOnly_->setObjectName(QStringLiteral("viewOnlyToggle"));
    grab_ = new StyledButton(theme, 0, QStringLiteral("Send shortcuts"), {ButtonStyle::toggle, colorSidebar, 1}, bar);
    grab_->setObjectName(QStringLiteral("grabToggle"));
    grab_->setToolTip(QStringLiteral("Alt+Tab, the Windows key and other shortcuts go to the remote PC"));
    keys_ = new StyledButton(theme, 0, QStringLiteral("Keys ▾"), {ButtonStyle::secondary, colorSidebar, 2}, bar);
    keys_->setObjectName(QStringLiteral("keysButton"));
    menu_ = new QMenu(keys_);
    menu_->setObjectName(QStringLiteral("keysMenu"));
    for (const ShortcutEntry& entry : kRemoteShortcuts) {
        QAction* action = menu_->addAction(QString::fromUtf8(entry.label));
        const RemoteShortcut shortcut = entry.shortcut;
        QObject::connect(action, &QAction::triggered, keys_, [this, shortcut] {
            // Hooks are looked up at the click, so they may be set after construction; an unset
            // one does nothing.
            if (onShortcut) onShortcut(shortcut);
        });
    }
    // The keyboard stays with the remote view.
    for (StyledButton* b : {viewOnly_, grab_, keys_}) b->setFocusPolicy(Qt::NoFocus);
    QObject::connect(viewOnly_, &QAbstractButton::clicked, viewOnly_, [this] {
        if (onViewOnly) onViewOnly();
    });
    QObject::connect(grab_, &QAbstractButton::clicked, grab_, [this] {
        if (onGrab) onGrab();
    });
    QObject::connect(keys_, &QAbstractButton::clicked, keys_, [this] {
        menu_->popup(keys_->mapToGlobal(QPoint(0, keys_->height())));
    });
}

// The caller puts its next tool left of the returned x, so this runs before the optional tools are
// placed.
int SessionToolButtons::place(int right) {
    // Right of the dot and the start of the name, at the least.
    const SessionTools l = layoutSessionTools(right, theme_.scale(), theme_.S(36));
    const auto put = [](QWidget* w, const Rect& r, bool shown) {
        // At least one pixel each way: a 0 by 0 rectangle gives a 1 by 1 widget.
        w->setGeometry(r.left, r.top, std::max(1, rectWidth(r)), std::max(1, rectHeight(r)));
        w->setVisible(shown);
    };
    put(viewOnly_, l.viewOnlyToggle, l.viewOnlyShown);
    put(grab_, l.grabToggle, l.grabShown);
    put(keys_, l.keysMenu, true);
    return l.left;
}

void SessionToolButtons::showViewOnly(const ViewOnly& viewOnly) {
    viewOnly_->setToggleOn(viewOnly.on());
    // Locked on while the host lets this PC view only.
    viewOnly_->setEnabled(!viewOnly.byHost);
    // Keys cannot go anywhere while viewing only.
    keys_->setEnabled(!viewOnly.on());
    // Only the button is locked: "Send shortcuts" left on takes effect again when view only ends.
    grab_->setEnabled(!viewOnly.on());
}

// Shows the setting, not whether the keyboard is held: the window lets go of the grab while
// inactive, with this still on.
void SessionToolButtons::showGrab(bool on) { grab_->setToggleOn(on); }

}  // namespace brindle::app
