#pragma once
// The keyboard layout an X server uses right now (its XKB map and the current group), read
// for the virtual key of each keycode and the keycode of each virtual key.
#include <cstdint>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

namespace brindle::platform {

class XkbKeys {
public:
    explicit XkbKeys(Display* dpy) : dpy_(dpy) {}
    ~XkbKeys();
    XkbKeys(const XkbKeys&) = delete;
    XkbKeys& operator=(const XkbKeys&) = delete;

    // Fetches the map again at the next use (after the server said it changed).
    void invalidate();
    // Reads the current group again at the next use: a layout switch changes only the group.
    void rereadGroup() { groupKnown_ = false; }
    // The keysym at `level` of `code` in the current group; NoSymbol when there is none.
    KeySym sym(KeyCode code, int level);
    // The virtual key of `code` in the current layout; `keypad` is the keysym that Num Lock
    // picked for a keypad key (NoSymbol: the digit when the key has one).
    std::uint16_t virtualKey(KeyCode code, KeySym keypad = NoSymbol);
    // The lowest keycode whose virtual key is `vk`; 0 when none is.
    KeyCode keycodeFor(std::uint16_t vk);
    // A key that types `sym` in the current group with the modifiers `others` in effect plus
    // Shift and/or `level3` (the AltGr modifier), fewest first; `mods` gets those it needs.
    KeyCode keycodeTyping(KeySym sym, unsigned others, unsigned level3, unsigned& mods);

private:
    bool load();
    Display* dpy_;
    XkbDescPtr desc_ = nullptr;
    int group_ = 0;
    bool groupKnown_ = false;
};

}  // namespace brindle::platform
