/*
 * A toolbar button that passes a click on to the file picker and tells the session window's layout
 * whether files can be sent and how wide its label needs it to be.
 */
#include "app/ui/send_files_button.h"

#include "app/ui/file_send.h"

namespace brindle::app {

SendFilesButton::SendFilesButton(AppContext& ctx, QWidget* parent)
    : StyledButton(ctx.theme, 0, QStringLiteral("Send files…"), {ButtonStyle::secondary, colorSidebar, 2}, parent),
      ctx_(ctx) {
    setObjectName(QStringLiteral("sendFilesButton"));
    setToolTip(QStringLiteral("Send files to the remote PC (drop folders onto the window)"));
    setFocusPolicy(Qt::NoFocus);  // the keyboard stays with the remote view
    connect(this, &QAbstractButton::clicked, this, [this] {
        pickAndSend(ctx_, window(), SendTo::host, QStringLiteral("Send files to the remote PC"));
    });
    // The window's layout shows it, once refresh() is true and there is room.
    hide();
}

bool SendFilesButton::refresh() { return canSend(ctx_, SendTo::host); }

int SendFilesButton::preferredWidth() const { return ctx_.theme.textWidth(text(), info().fontRole) + ctx_.theme.S(28); }

}  // namespace brindle::app
