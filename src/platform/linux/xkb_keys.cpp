#include "platform/linux/xkb_keys.h"

#include "platform/linux/layout_keys.h"

#include <X11/keysym.h>

namespace brindle::platform {

XkbKeys::~XkbKeys() { invalidate(); }

void XkbKeys::invalidate() {
    if (desc_ != nullptr) XkbFreeKeyboard(desc_, 0, True);
    desc_ = nullptr;
    groupKnown_ = false;
}

bool XkbKeys::load() {
    if (desc_ == nullptr) desc_ = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (desc_ == nullptr) return false;
    if (!groupKnown_) {
        XkbStateRec st{};
        group_ = XkbGetState(dpy_, XkbUseCoreKbd, &st) == Success ? st.group : 0;
        groupKnown_ = true;
    }
    return true;
}

KeySym XkbKeys::sym(KeyCode code, int level) {
    if (!load() || code < desc_->min_key_code || code > desc_->max_key_code) return NoSymbol;
    const int groups = XkbKeyNumGroups(desc_, code);
    if (groups == 0) return NoSymbol;
    const int group = group_ % groups;  // a key with fewer groups wraps, as XKB does by default
    if (level >= XkbKeyGroupWidth(desc_, code, group)) return NoSymbol;
    return XkbKeySymEntry(desc_, code, level, group);
}

std::uint16_t XkbKeys::virtualKey(KeyCode code, KeySym keypad) {
    if (code < 8) return 0;
    const KeySym l0 = sym(code, 0), l1 = sym(code, 1);
    if (keypad == NoSymbol) keypad = (l1 >= XK_KP_0 && l1 <= XK_KP_9) || l1 == XK_KP_Decimal ? l1 : l0;
    return virtualKeyForLayoutKey(static_cast<std::uint16_t>(code - 8), static_cast<std::uint32_t>(l0),
                                  static_cast<std::uint32_t>(l1), static_cast<std::uint32_t>(keypad));
}

KeyCode XkbKeys::keycodeFor(std::uint16_t vk) {
    if (vk == 0 || !load()) return 0;
    for (int code = desc_->min_key_code; code <= desc_->max_key_code; ++code)
        if (virtualKey(static_cast<KeyCode>(code)) == vk) return static_cast<KeyCode>(code);
    return 0;
}

KeyCode XkbKeys::keycodeTyping(KeySym sym, unsigned others, unsigned level3, unsigned& mods) {
    if (sym == NoSymbol || !load()) return 0;
    const unsigned choices[] = {0, ShiftMask, level3, ShiftMask | level3};
    for (unsigned want : choices) {
        if (want != 0 && (want & level3) != 0 && level3 == 0) continue;
        const unsigned state = XkbBuildCoreState(others | want, group_);
        for (int code = desc_->min_key_code; code <= desc_->max_key_code; ++code) {
            unsigned used = 0;
            KeySym got = NoSymbol;
            if (XkbTranslateKeyCode(desc_, static_cast<KeyCode>(code), state, &used, &got) && got == sym) {
                mods = want;
                return static_cast<KeyCode>(code);
            }
        }
    }
    return 0;
}

}  // namespace brindle::platform
