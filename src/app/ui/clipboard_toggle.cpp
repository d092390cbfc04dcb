#include "app/ui/clipboard_toggle.h"

#include "app/ui/paint.h"

namespace brindle::app {

ClipboardToggle::ClipboardToggle(AppContext& ctx, QWidget* parent)
    : StyledButton(ctx.theme, 0, qstr(clipboardToggleText(true)), {ButtonStyle::secondary, colorSidebar, 2}, parent),
      ctx_(ctx) {
    setObjectName(QStringLiteral("clipboardToggle"));
    setFocusPolicy(Qt::NoFocus);  // the keyboard stays with the remote view
    connect(this, &QAbstractButton::clicked, this, [this] { flip(); });
    hide();
}

bool ClipboardToggle::refresh() {
    const ClipboardShare share = ctx_.state.ui().state.clipboard;
    setText(qstr(clipboardToggleText(share.on)));
    // The latest item that crossed, or did not, and why.
    QString tip = QStringLiteral("Share clipboard: copy on one PC, paste on the other");
    if (!share.line.empty()) tip += QStringLiteral("\n") + qstr(share.line);
    setToolTip(tip);
    return share.available;
}

void ClipboardToggle::flip() {
    bool on = true;
    ctx_.state.updateUI([&](UIState& s) { on = s.clipboard.on = !s.clipboard.on; });
    if (ctx_.engine) ctx_.engine->SetClipboardSharing(on);
    refresh();
}

}  // namespace brindle::app
