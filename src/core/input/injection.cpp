#include "core/input/injection.h"

#include <algorithm>

namespace brindle::input {

// The size must be at least 1, since a size of 0 would give -1; apply and releaseHeld check the
// screen size before they get here.
std::int64_t clampPos(std::int64_t value, std::int64_t size) {
    if (value < 0) return 0;
    if (value >= size) return size - 1;
    return value;
}

std::pair<std::int32_t, std::int32_t> hostPointer(const InputEvent& e, std::int64_t width, std::int64_t height,
                                                  const Rect& area, PointerState& pointer) {
    const std::int64_t aw = rectWidth(area), ah = rectHeight(area);
    auto at = [&](std::int64_t x, std::int64_t y) {
        return std::pair<std::int32_t, std::int32_t>{static_cast<std::int32_t>(area.left + clampPos(x, aw)),
                                                     static_cast<std::int32_t>(area.top + clampPos(y, ah))};
    };
    bool positioned = e.Kind == InputKind::move || (e.Kind == InputKind::button && !(e.X == 0 && e.Y == 0));
    if (positioned && width > 0 && height > 0) {
        pointer.notePointer(e.X, e.Y);
        return at(e.X * aw / width, e.Y * ah / height);
    }
    auto [fx, fy] = pointer.pointerFocus();
    if (width <= 0 || height <= 0) return at(0, 0);
    return at(aw * fx / width, ah * fy / height);
}

void RemoteInputApplier::setTargetArea(Rect area) {
    std::lock_guard lk(areaMu_);
    target_ = area;
}

Rect RemoteInputApplier::area() {
    {
        std::lock_guard lk(areaMu_);
        if (!isEmpty(target_)) return target_;
    }
    return inj_.desktop();
}

void RemoteInputApplier::apply(const InputEvent& e, std::int64_t width, std::int64_t height) {
    const Rect target = area();
    if (isEmpty(target)) return;
    auto [x, y] = hostPointer(e, width, height, target, pointer_);
    if (e.Kind == InputKind::key) {
        const auto vk = static_cast<std::uint16_t>(e.Key);
        if (e.Down) {
            // A repeat goes down with the physical key of the first press, so the release matches.
            auto [it, fresh] = keysDown_.emplace(e.Key, std::uint16_t{0});
            (void)fresh;
            inj_.key(vk, it->second, true);
        } else {
            auto it = keysDown_.find(e.Key);
            inj_.key(vk, it != keysDown_.end() ? it->second : std::uint16_t{0}, false);
            if (it != keysDown_.end()) keysDown_.erase(it);
        }
        waker_.kickCapture();
    } else if (e.Kind == InputKind::move) {
        inj_.movePointer(x, y);
        // Plain hovering does not force captures; a drag does.
        if (pointer_.buttonsHeld() != 0) waker_.kickCapture();
    } else if (e.Kind == InputKind::wheel) {
        inj_.wheel(x, y, static_cast<std::int32_t>(e.Delta));
        waker_.kickCapture();
    } else if (e.Kind == InputKind::button) {
        if (e.Button < 1 || e.Button > 3) return;
        pointer_.noteButton(e.Button, e.Down);
        const std::uint32_t bit = 1u << (e.Button - 1);
        buttonsDown_ = e.Down ? (buttonsDown_ | bit) : (buttonsDown_ & ~bit);
        inj_.button(x, y, static_cast<int>(e.Button), e.Down);
        waker_.kickCapture();
    }
}

void RemoteInputApplier::releaseHeld() {
    if (keysDown_.empty() && buttonsDown_ == 0) return;
    for (auto [key, physical] : keysDown_) inj_.key(static_cast<std::uint16_t>(key), physical, false);
    keysDown_.clear();
    const Rect target = area();
    for (std::int64_t button = 1; button <= 3; ++button) {
        if (!(buttonsDown_ & (1u << (button - 1)))) continue;
        pointer_.noteButton(button, false);
        if (!isEmpty(target)) {
            InputEvent at{InputKind::button, 0, 0, button, false};
            auto [x, y] = hostPointer(at, kInputSpace, kInputSpace, target, pointer_);
            inj_.button(x, y, static_cast<int>(button), false);
        }
    }
    buttonsDown_ = 0;
    waker_.kickCapture();
}

}  // namespace brindle::input
