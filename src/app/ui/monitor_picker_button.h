#pragma once
// The session toolbar's monitor picker: a button naming what the picture shows, whose menu
// lists the host's monitors (name and size, the primary marked) and "All monitors". Hidden
// unless the host has more than one monitor.
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class MonitorPickerButton : public StyledButton {
public:
    MonitorPickerButton(AppContext& ctx, QWidget* parent);
    // Follows the state's list and choice (the bridge's stateChanged); true when it is to be shown.
    bool refresh();
    // Shows what `id` names (a monitor's id or "all") and asks the host for it.
    void choose(const std::string& id);

private:
    void openMenu();
    AppContext& ctx_;
};

}  // namespace brindle::app
