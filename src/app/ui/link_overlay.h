#pragma once
// Over the remote view while the link is not well: "Connection lost — reconnecting…" with a
// Cancel button on an opaque background, or "Waiting for NAME…" dimming the still picture. It
// takes the mouse, so nothing is sent from under it.
#include <QWidget>

#include "app/state/session_link.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class LinkOverlay : public QWidget {
public:
    LinkOverlay(AppContext& ctx, QWidget* parent);
    // Shown for trouble, hidden without.
    void showLink(const SessionLink& link);
    const SessionLink& link() const { return link_; }
    StyledButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();

    AppContext& ctx_;
    StyledButton* cancel_;
    SessionLink link_;
};

}  // namespace brindle::app
