#pragma once
// The session toolbar's clipboard switch ("Clipboard on" / "Clipboard off"): whether this
// session shares the clipboard; its tooltip tells the latest item that crossed or was refused.
// Shown only while the session can.
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class ClipboardToggle : public StyledButton {
public:
    ClipboardToggle(AppContext& ctx, QWidget* parent);
    // Follows the state (the bridge's stateChanged); true when it is to be shown.
    bool refresh();

private:
    void flip();
    AppContext& ctx_;
};

}  // namespace brindle::app
