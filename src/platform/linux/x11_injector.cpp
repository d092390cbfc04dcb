#include "platform/linux/x11_injector.h"

#include "platform/linux/keymap.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/linux/x11_connection.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace brindle::platform {

namespace {

constexpr std::int64_t kWheelNotch = 120;
// One record cannot flood the server with clicks, whatever its delta.
constexpr std::int64_t kMaxWheelClicks = 100;
// Keycodes borrowed at most for keysyms the keyboard map lacks; several, so that a key still
// held keeps its keycode while another unmapped key is typed.
constexpr std::size_t kMaxSpares = 4;

}  // namespace

struct X11Injector::State {
    std::unique_ptr<x11::Connection> conn;
    Display* dpy = nullptr;
    Window root = 0;
    int width = 0, height = 0;
    std::int64_t wheel = 0;  // the part of the wheel delta not yet worth a click

    struct Spare {
        KeyCode code = 0;
        KeySym sym = NoSymbol;
        bool down = false;
        std::uint64_t used = 0;
    };
    std::vector<Spare> spares;
    std::uint64_t clock = 0;
    // The keycode each virtual key went down on, so that it goes up on the same one whatever
    // the keyboard map did meanwhile.
    std::map<std::uint16_t, KeyCode> held;

    // The core keyboard map, fetched when first needed and again after every change.
    std::vector<KeySym> map;
    int lo = 0, hi = 0, per = 0;
    int xkbEvent = -1;  // XKB's event code; an XKB-aware client gets no core MappingNotify

    ~State() {
        if (conn->lost()) return;
        map.clear();
        const bool fresh = loadMap();
        for (auto [vk, code] : held) XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        for (Spare& s : spares) {
            if (s.down) XTestFakeKeyEvent(dpy, s.code, False, CurrentTime);
            // Only where the keycode still holds ours: a new layout may have taken it.
            if (s.sym != NoSymbol && fresh && firstSym(s.code) == s.sym) {
                KeySym none = NoSymbol;
                XChangeKeyboardMapping(dpy, s.code, 1, &none, 1);
            }
        }
        XSync(dpy, False);
    }

    // Takes in root resizes and keyboard map changes; drops everything else.
    void drainEvents() {
        while (!conn->lost() && XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ConfigureNotify && ev.xconfigure.window == root) {
                width = ev.xconfigure.width;
                height = ev.xconfigure.height;
            } else if ((ev.type == MappingNotify && ev.xmapping.request != MappingPointer) || ev.type == xkbEvent) {
                map.clear();
            }
        }
    }

    bool loadMap() {
        if (!map.empty()) return true;
        XDisplayKeycodes(dpy, &lo, &hi);
        KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(lo), hi - lo + 1, &per);
        if (syms == nullptr || per < 1) {
            if (syms != nullptr) XFree(syms);
            return false;
        }
        map.assign(syms, syms + static_cast<std::ptrdiff_t>(hi - lo + 1) * per);
        XFree(syms);
        return true;
    }
    const KeySym* row(int code) const { return map.data() + static_cast<std::ptrdiff_t>(code - lo) * per; }
    KeySym firstSym(int code) const { return code >= lo && code <= hi ? row(code)[0] : NoSymbol; }

    // A keycode whose unshifted keysym is `sym`; a key that has `sym` only on another level
    // (the keypad digits without Num Lock, ';' on a German layout) would type something else.
    KeyCode mappedKeycode(KeySym sym) {
        if (!loadMap()) return 0;
        for (int code = lo; code <= hi; ++code)
            if (row(code)[0] == sym) return static_cast<KeyCode>(code);
        return 0;
    }

    // Tops the pool up with keycodes that have no keysym at all, highest first: the least
    // likely to be real keys.
    void refillSpares() {
        for (int code = hi; code >= lo && spares.size() < kMaxSpares; --code) {
            const KeySym* syms = row(code);
            const bool taken = std::any_of(spares.begin(), spares.end(), [&](const Spare& s) { return s.code == code; });
            if (!taken && std::all_of(syms, syms + per, [](KeySym k) { return k == NoSymbol; }))
                spares.push_back({static_cast<KeyCode>(code)});
        }
    }

    // A keycode that types `sym` when pressed, borrowing a spare when the map has none (or
    // when `direct` is false); the spare counts as held until release().
    KeyCode pressable(KeySym sym, bool direct = true) {
        if (!loadMap()) return 0;
        ++clock;
        // A spare that no longer shows what was put there was taken by a new keyboard map.
        std::erase_if(spares, [&](const Spare& s) {
            const KeySym now = firstSym(s.code);
            const bool lost = s.sym != NoSymbol ? now != s.sym : now != NoSymbol;
            if (lost && s.down) XTestFakeKeyEvent(dpy, s.code, False, CurrentTime);
            return lost;
        });
        for (Spare& s : spares) {
            if (s.sym == sym && !s.down) {
                s.down = true;
                s.used = clock;
                return s.code;
            }
        }
        if (direct)
            if (KeyCode code = mappedKeycode(sym); code != 0) return code;
        refillSpares();
        // A free one, else the one used longest ago; one still held only as a last resort.
        Spare* pick = nullptr;
        for (Spare& s : spares) {
            if (pick == nullptr || (pick->down && !s.down) || (pick->down == s.down && s.used < pick->used)) pick = &s;
        }
        if (pick == nullptr) return 0;
        if (pick->down) release(pick->code);
        // The same on every level, so that Shift or AltGr held meanwhile change nothing.
        KeySym syms[4] = {sym, sym, sym, sym};
        XChangeKeyboardMapping(dpy, pick->code, 4, syms, 1);
        map.clear();
        *pick = {pick->code, sym, true, clock};
        return pick->code;
    }

    void release(KeyCode code) {
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        for (Spare& s : spares)
            if (s.code == code) s.down = false;
        std::erase_if(held, [&](const auto& h) { return h.second == code; });
    }

    void key(std::uint16_t vk, std::uint16_t physical, bool down) {
        (void)physical;
        if (auto it = held.find(vk); it != held.end()) {
            if (down) {
                XTestFakeKeyEvent(dpy, it->second, True, CurrentTime);  // auto-repeat
            } else {
                release(it->second);
            }
            return;
        }
        if (!down) return;  // never pressed here, so nothing to release
        const KeySym sym = keysymForVirtualKey(vk);
        if (sym == NoSymbol) return;
        if (const KeyCode code = pressable(sym); code != 0) {
            XTestFakeKeyEvent(dpy, code, True, CurrentTime);
            held[vk] = code;
        }
    }

    // Modifiers in effect that would change what a key's first level types.
    bool levelShifted() {
        XkbStateRec st{};
        if (XkbGetState(dpy, XkbUseCoreKbd, &st) != Success) return true;
        return (st.mods & (ShiftMask | LockMask | Mod5Mask)) != 0 || st.group != 0;
    }

    void typeChar(char32_t c) {
        // Latin-1 characters are their own keysyms; every other one has a Unicode keysym.
        const KeySym sym = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF) ? KeySym(c) : KeySym(0x01000000 | c);
        const KeyCode code = pressable(sym, !levelShifted());
        if (code == 0) return;
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        release(code);
    }

    void wheelBy(std::int64_t delta) {
        // Turning back starts afresh rather than first paying off the other direction.
        if ((delta > 0 && wheel < 0) || (delta < 0 && wheel > 0)) wheel = 0;
        wheel += delta;
        const std::int64_t notches = std::abs(wheel) / kWheelNotch;
        const unsigned button = wheel > 0 ? 4 : 5;  // 4: away from the user
        wheel %= kWheelNotch;
        for (std::int64_t i = 0; i < std::min(notches, kMaxWheelClicks); ++i) {
            XTestFakeButtonEvent(dpy, button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        }
    }

    void moveTo(std::int64_t x, std::int64_t y) {
        x = std::clamp<std::int64_t>(x, 0, std::max(width - 1, 0));
        y = std::clamp<std::int64_t>(y, 0, std::max(height - 1, 0));
        XTestFakeMotionEvent(dpy, conn->screen(), static_cast<int>(x), static_cast<int>(y), CurrentTime);
    }
};

Result<std::unique_ptr<X11Injector>> X11Injector::open(const char* display) {
    auto conn = x11::Connection::open(display);
    if (!conn) return fail(conn.error());
    auto s = std::make_unique<State>();
    s->conn = std::move(*conn);
    s->dpy = s->conn->display();
    s->root = s->conn->root();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(s->dpy, &event, &error, &major, &minor))
        return fail("the X display has no XTEST extension, so input cannot be injected");
    auto [w, h] = s->conn->rootSize();
    s->width = w;
    s->height = h;
    XSelectInput(s->dpy, s->root, StructureNotifyMask);
    int opcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(s->dpy, &opcode, &s->xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
        const unsigned mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        XkbSelectEvents(s->dpy, XkbUseCoreKbd, mask, mask);
    } else {
        s->xkbEvent = -1;
    }
    // Injected input keeps flowing while another client grabs the server.
    XTestGrabControl(s->dpy, True);
    XFlush(s->dpy);
    return std::unique_ptr<X11Injector>(new X11Injector(std::move(s)));
}

X11Injector::X11Injector(std::unique_ptr<State> state) : s_(std::move(state)) {}
X11Injector::~X11Injector() = default;

Rect X11Injector::desktop() {
    auto [w, h] = s_->conn->rootSize();
    if (w < 1 || h < 1) return Rect{};
    s_->width = w;
    s_->height = h;
    return sizedRect(0, 0, w, h);
}

bool X11Injector::movePointer(std::int32_t x, std::int32_t y) {
    State& s = *s_;
    if (s.conn->lost()) return false;
    s.drainEvents();
    s.moveTo(x, y);
    XFlush(s.dpy);
    return !s.conn->lost();
}

bool X11Injector::button(std::int32_t x, std::int32_t y, int button, bool down) {
    // X numbering: 1 left, 2 middle, 3 right.
    static constexpr unsigned kXButton[] = {0, 1, 3, 2};
    State& s = *s_;
    if (button < 1 || button > 3) return true;
    if (s.conn->lost()) return false;
    s.drainEvents();
    s.moveTo(x, y);
    XTestFakeButtonEvent(s.dpy, kXButton[button], down ? True : False, CurrentTime);
    XFlush(s.dpy);
    return !s.conn->lost();
}

bool X11Injector::wheel(std::int32_t x, std::int32_t y, std::int32_t delta) {
    State& s = *s_;
    if (s.conn->lost()) return false;
    s.drainEvents();
    s.moveTo(x, y);
    s.wheelBy(delta);
    XFlush(s.dpy);
    return !s.conn->lost();
}

bool X11Injector::key(std::uint16_t vk, std::uint16_t physical, bool down) {
    State& s = *s_;
    if (s.conn->lost()) return false;
    s.drainEvents();
    s.key(vk, physical, down);
    XFlush(s.dpy);
    return !s.conn->lost();
}

bool X11Injector::typeText(std::u32string_view text) {
    State& s = *s_;
    if (s.conn->lost()) return false;
    s.drainEvents();
    for (char32_t c : text) s.typeChar(c);
    XFlush(s.dpy);
    return !s.conn->lost();
}

void X11Injector::sync() {
    if (!s_->conn->lost()) XSync(s_->dpy, False);
}

Result<std::unique_ptr<InputInjector>> makeX11Injector(const char* display) {
    auto i = X11Injector::open(display);
    if (!i) return fail(i.error());
    return std::unique_ptr<InputInjector>(std::move(*i));
}

}  // namespace brindle::platform
