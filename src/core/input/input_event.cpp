/*
 * Converts input events to and from JSON text and filters them by kind and range. Decoding checks
 * only the syntax and the field types, so an event can still hold any number or kind afterwards.
 * sanitizeInput then decides whether to drop it, clamp it or pass it on.
 */
#include "core/input/input_event.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/base/json_fields.h"

namespace brindle {

using namespace jsonfields;

// Omitted fields come back as their defaults, so a round trip loses nothing: a move to (0, 5) is
// written as kind "move" and y 5 only.
Json inputEventToJson(const InputEvent& e) {
    Json j = Json::object();
    j["kind"] = e.Kind;
    if (e.X != 0) j["x"] = e.X;
    if (e.Y != 0) j["y"] = e.Y;
    if (e.Button != 0) j["button"] = e.Button;
    if (e.Down) j["down"] = true;
    if (e.Key != 0) j["key"] = e.Key;
    if (e.Delta != 0) j["delta"] = e.Delta;
    return j;
}

Result<InputEvent> inputEventFromJson(const Json& j) {
    constexpr std::string_view what = "input";
    InputEvent e;
    auto st = forEachField(j, what, [&](const std::string& k, const Json& v) -> Status {
        if (k == "kind") return readString(v, what, "kind", e.Kind);
        if (k == "x") return readInt(v, what, "x", e.X);
        if (k == "y") return readInt(v, what, "y", e.Y);
        if (k == "button") return readInt(v, what, "button", e.Button);
        if (k == "down") return readBool(v, what, "down", e.Down);
        if (k == "key") return readInt(v, what, "key", e.Key);
        if (k == "delta") return readInt(v, what, "delta", e.Delta);
        // Unknown fields are skipped, so a peer may send extra ones. A missing kind stays empty,
        // and sanitizeInput drops that event.
        return ok();
    });
    if (!st) return fail(st.error());
    return e;
}

std::string encodeInputEvent(const InputEvent& e) {
    // With the replace handler, invalid UTF-8 in the kind becomes a replacement character; the
    // default handler would throw.
    return inputEventToJson(e).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<InputEvent> decodeInputEvent(std::string_view text) {
    // With exceptions turned off, bad input gives a discarded value, which the next line turns
    // into an error.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return fail("input event is not valid JSON");
    return inputEventFromJson(j);
}

std::optional<InputEvent> sanitizeInput(InputEvent e, std::int64_t width, std::int64_t height) {
    const bool haveScreen = width > 0 && height > 0;
    // Call only when haveScreen is true: a width of 0 would make the upper bound -1, below the
    // lower one, and std::clamp is undefined for that.
    auto clampToScreen = [&] {
        e.X = std::clamp<std::int64_t>(e.X, 0, width - 1);
        e.Y = std::clamp<std::int64_t>(e.Y, 0, height - 1);
    };
    // Kinds are matched exactly: the peer always sends lower case, anything else is noise.
    if (e.Kind == "key") {
        if (e.Key < 1 || e.Key > 255) return std::nullopt;
        return e;
    }
    if (e.Kind == "move") {
        if (!haveScreen) return std::nullopt;
        clampToScreen();
        return e;
    }
    if (e.Kind == "wheel") {
        if (e.Delta == 0) return std::nullopt;
        // A delta of 5000 becomes 1200 and -5000 becomes -1200. X and Y pass unchanged, and no
        // screen size is needed.
        e.Delta = std::clamp(e.Delta, -kMaxWheelDelta, kMaxWheelDelta);
        return e;
    }
    if (e.Kind == "button") {
        if (e.Button < 1 || e.Button > 3) return std::nullopt;
        // Without a known screen size the position is the desktop's business.
        if (haveScreen) clampToScreen();
        return e;
    }
    return std::nullopt;
}

}  // namespace brindle
