#include "platform/keyboard.h"

#include <memory>
#include <mutex>

#include "platform/linux/keymap.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/xkb_keys.h"

namespace brindle::platform {
namespace {

// A connection of its own to $DISPLAY, opened at the first key and kept: each key reads the
// layout (and the group, which a layout switch changes) as it is at that moment.
struct Layout {
    std::mutex mu;
    bool tried = false;
    std::unique_ptr<x11::Connection> conn;
    std::unique_ptr<XkbKeys> keys;
    int xkbEvent = -1;

    XkbKeys* ready() {
        if (!tried) {
            tried = true;
            if (auto c = x11::Connection::open(nullptr)) {
                conn = std::move(*c);
                keys = std::make_unique<XkbKeys>(conn->display());
                int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
                if (XkbQueryExtension(conn->display(), &opcode, &xkbEvent, &error, &major, &minor)) {
                    const unsigned mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
                    XkbSelectEvents(conn->display(), XkbUseCoreKbd, mask, mask);
                }
            }
        }
        if (!conn || conn->lost()) return nullptr;
        Display* dpy = conn->display();
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == xkbEvent || ev.type == MappingNotify) keys->invalidate();
        }
        keys->rereadGroup();
        return keys.get();
    }
};

Layout& layout() {
    static Layout l;
    return l;
}

}  // namespace

std::uint16_t virtualKeyForKey(std::uint32_t keycode, std::uint32_t keysym) {
    if (keycode >= 8 && keycode <= 255) {
        Layout& l = layout();
        std::lock_guard lk(l.mu);
        if (XkbKeys* keys = l.ready())
            if (std::uint16_t vk = keys->virtualKey(static_cast<KeyCode>(keycode), keysym); vk != 0) return vk;
    }
    return virtualKeyForKeysym(keysym);
}

std::uint16_t physicalKeyFor(std::uint32_t keycode) {
    return keycode >= 8 && keycode <= 255 ? static_cast<std::uint16_t>(keycode - 8) : 0;
}

}  // namespace brindle::platform
