#pragma once
// The X pointer's shape (XFixes cursor images, with a change report on a connection and thread
// of their own) and its position (XQueryPointer on the root).
#include <memory>

#include "core/base/error.h"
#include "core/stream/cursor_source.h"

namespace brindle::platform {

class X11CursorSource final : public stream::CursorSource {
public:
    // `display` null: $DISPLAY. Fails when there is no display or it has no XFIXES 2.
    static Result<std::unique_ptr<X11CursorSource>> open(const char* display);
    ~X11CursorSource() override;

    std::shared_ptr<const stream::CursorImage> shape() override;
    std::optional<std::pair<std::int64_t, std::int64_t>> position() override;
    void setChangeListener(std::function<void()> wake) override;

private:
    X11CursorSource() = default;
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace brindle::platform
