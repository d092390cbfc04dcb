#pragma once
// The notice a received item brings: "Received "name" from PC (size)" with "Open folder" (the
// folder that holds it, in the desktop's file manager) and a close button. The main window and
// the session window each have one; the one the user has open shows it.
#include <QWidget>
#include <functional>
#include <optional>

#include "app/state/file_transfers.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class ReceivedNoticeView : public QWidget {
public:
    // `wanted` says whether this window is the one to show the next notice in.
    // `backdrop`: the colour around its rounded corners.
    ReceivedNoticeView(AppContext& ctx, QWidget* parent, bool takesFocus, Color backdrop, std::function<bool()> wanted);
    ~ReceivedNoticeView() override;

    // Its place inside `area`, above `below` (the transfer panel) when that is not empty.
    void place(const Rect& area, const Rect& below);
    const std::optional<ReceivedNotice>& notice() const { return notice_; }
    StyledButton* openFolderButton() const { return open_; }
    StyledButton* closeButton() const { return close_; }
    // Told when a notice came or went, so the owner can place it.
    std::function<void()> onChanged;
    void showNotice(const ReceivedNotice& notice);
    void dismiss();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppContext& ctx_;
    Color backdrop_;
    std::function<bool()> wanted_;
    int token_ = 0;
    std::optional<ReceivedNotice> notice_;
    Rect area_{}, below_{};
    StyledButton* open_;
    StyledButton* close_;
};

}  // namespace brindle::app
