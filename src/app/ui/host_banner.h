#pragma once
// The banner at the foot of the main window while this PC is being controlled ("NAME is
// controlling this PC", Disconnect) or a trusted PC waits to be let in (Accept, Deny). It
// also brings the tray notice when a session starts.
#include <QWidget>
#include <cstdint>

#include "app/state/host_control.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class HostBanner : public QWidget {
public:
    HostBanner(AppContext& ctx, UiHub& hub, QWidget* parent);

    // Follows the UI state; true when the banner appeared or went, so the window lays out again.
    bool refresh();
    const Banner& banner() const { return banner_; }
    StyledButton* disconnectButton() const { return disconnect_; }
    StyledButton* acceptButton() const { return accept_; }
    StyledButton* denyButton() const { return deny_; }
    // "Send files to NAME": shown while a controller is in, when this program can send files.
    StyledButton* sendFilesButton() const { return sendFiles_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void placeButtons();
    void endSession();
    void answer(bool accept);

    AppContext& ctx_;
    UiHub& hub_;
    Banner banner_;
    std::uint64_t noticedSessions_ = 0;
    std::uint64_t noticedRequest_ = 0;
    StyledButton* disconnect_;
    StyledButton* accept_;
    StyledButton* deny_;
    StyledButton* sendFiles_;
};

}  // namespace brindle::app
