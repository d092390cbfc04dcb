#pragma once
// The remote picture, scaled to fit with its aspect kept, and the local mouse and keyboard
// turned into remote input. Every key but F11 goes to the remote PC (as text where the session
// takes it, KeyRouter); what was pressed there is released again when this view loses the
// keyboard or the mouse half-way.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/state/held_input.h"
#include "app/ui/remote_cursor_view.h"
#include "app/state/key_router.h"
#include "app/ui/app_context.h"
#include "core/input/input_queue.h"

namespace brindle::app {

class RemoteView : public QWidget {
public:
    RemoteView(AppContext& ctx, QWidget* parent);
    ~RemoteView() override;

    // Called on every pointer move with the view's y, before the move is sent.
    void setHoverHook(std::function<void(int y)> hook) { hoverHook_ = std::move(hook); }
    void setF11Hook(std::function<void()> hook) { f11Hook_ = std::move(hook); }
    // Sends the release of everything still held.
    void releaseHeld();
    // View only: what is held is released first, then nothing more is sent until it is off.
    void setViewOnly(bool on);
    bool viewOnly() const { return viewOnly_; }
    // Sends these events as if typed here (the keys menu, keys a keyboard grab swallowed).
    void sendKeys(const std::vector<protocol::InputEvent>& events);
    // A key a keyboard grab took before the window saw it: F11 as here, any other sent.
    void grabbedKey(std::uint16_t vk, bool down);
    // Paints now (the bridge's paintRequested).
    void paintNow();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void queueInputEvent(const protocol::InputEvent& event);
    bool textOn() const;
    void sendButton(QMouseEvent* event, bool down);
    std::optional<std::pair<std::int64_t, std::int64_t>> queueMouseMove(int x, int y, bool force);

    AppContext& ctx_;
    input::MouseMoveQueuer mover_;
    HeldInput held_;
    RemoteCursorView cursor_;
    KeyRouter router_;
    std::function<void(int)> hoverHook_;
    std::function<void()> f11Hook_;
    bool viewOnly_ = false;
    bool grabbedF11Down_ = false;  // a held F11 repeats its presses; it toggles once
};

}  // namespace brindle::app
