#pragma once
// The main window while a connection attempt runs: Connect cannot be pressed, a Cancel button
// abandons the attempt, and the line's seconds tick.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

#include "app/state/geometry.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class ConnectProgress : public QObject {
public:
    // `connect`: the address bar's button, disabled while connecting; `repaint` redraws the
    // line; `cancelled` runs after the user cancelled.
    ConnectProgress(AppContext& ctx, QWidget* parent, StyledButton* connect, std::function<void()> repaint,
                    std::function<void()> cancelled);

    // Follows the engine's connecting state; after every refresh of the window.
    void refresh();
    void place(const Rect& cancel);
    bool connecting() const;
    // Whole seconds since the running attempt started; empty while none runs.
    std::optional<std::chrono::seconds> elapsed() const;
    StyledButton* cancelButton() const { return cancel_; }
    void cancel();

private:
    AppContext& ctx_;
    StyledButton* connect_;
    StyledButton* cancel_;
    std::function<void()> repaint_;
    std::function<void()> cancelled_;
    QTimer tick_;
};

}  // namespace brindle::app
