#pragma once
// The session toolbar's "Send files…": the file dialog, then the files go to the host. Folders
// go by dropping them onto the window. Hidden when this program cannot send files.
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class SendFilesButton : public StyledButton {
public:
    SendFilesButton(AppContext& ctx, QWidget* parent);
    // True when it is to be shown.
    bool refresh();
    // Its width for its text.
    int preferredWidth() const;

private:
    AppContext& ctx_;
};

}  // namespace brindle::app
