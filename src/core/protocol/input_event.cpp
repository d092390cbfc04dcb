#include "core/protocol/input_event.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/base/json_fields.h"

namespace brindle::protocol {

using namespace jsonfields;

namespace {
constexpr std::array<std::pair<InputKind, std::string_view>, 5> kKindNames{{
    {InputKind::move, "move"},
    {InputKind::button, "button"},
    {InputKind::wheel, "wheel"},
    {InputKind::key, "key"},
    {InputKind::text, "text"},
}};
}  // namespace

std::string_view inputKindName(InputKind kind) {
    for (auto [k, name] : kKindNames)
        if (k == kind) return name;
    // InputKind::unknown has no row, so it is written as an empty name, which reads back as
    // unknown.
    return "";
}

InputKind inputKindFromName(std::string_view name) {
    for (auto [k, n] : kKindNames)
        if (n == name) return k;
    return InputKind::unknown;
}

Json inputEventToJson(const InputEvent& e) {
    Json j = Json::object();
    j["kind"] = inputKindName(e.Kind);
    if (e.X != 0) j["x"] = e.X;
    if (e.Y != 0) j["y"] = e.Y;
    if (e.Button != 0) j["button"] = e.Button;
    if (e.Down) j["down"] = true;
    if (e.Key != 0) j["key"] = e.Key;
    if (e.Delta != 0) j["delta"] = e.Delta;
    if (!e.Text.empty()) j["text"] = e.Text;
    if (e.Scan != 0) j["scan"] = e.Scan;
    return j;
}

Result<InputEvent> inputEventFromJson(const Json& j) {
    constexpr std::string_view what = "input";
    InputEvent e;
    auto st = forEachField(j, what, [&](const std::string& k, const Json& v) -> Status {
        if (k == "kind") {
            std::string kind;
            auto r = readString(v, what, "kind", kind);
            if (r && !v.is_null()) e.Kind = inputKindFromName(kind);
            return r;
        }
        if (k == "x") return readInt(v, what, "x", e.X);
        if (k == "y") return readInt(v, what, "y", e.Y);
        if (k == "button") return readInt(v, what, "button", e.Button);
        if (k == "down") return readBool(v, what, "down", e.Down);
        if (k == "key") return readInt(v, what, "key", e.Key);
        if (k == "delta") return readInt(v, what, "delta", e.Delta);
        if (k == "text") return readString(v, what, "text", e.Text);
        if (k == "scan") return readInt(v, what, "scan", e.Scan);
        return ok();
    });
    if (!st) return fail(st.error());
    return e;
}

std::string encodeInputEvent(const InputEvent& e) {
    return inputEventToJson(e).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<InputEvent> decodeInputEvent(std::string_view text) {
    Json j = parseBounded(text);
    if (j.is_discarded()) return fail("input event is not valid JSON");
    return inputEventFromJson(j);
}

}  // namespace brindle::protocol
