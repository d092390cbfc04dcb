#pragma once
// Reading JSON objects the way the peers write them: keys matched without regard to letter
// case, unknown keys skipped, null taken as absent, a value of the wrong type refused.
// Header-only; users link nlohmann_json themselves.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/text.h"

namespace brindle::jsonfields {

using Json = nlohmann::ordered_json;

inline Error wrongType(std::string_view what, std::string_view key) {
    return Error(std::string(what) + " field \"" + std::string(key) + "\" has the wrong type");
}

[[nodiscard]] inline Status readString(const Json& v, std::string_view what, std::string_view key, std::string& out) {
    if (v.is_null()) return ok();
    if (!v.is_string()) return fail(wrongType(what, key));
    out = v.get<std::string>();
    return ok();
}

[[nodiscard]] inline Status readBool(const Json& v, std::string_view what, std::string_view key, bool& out) {
    if (v.is_null()) return ok();
    if (!v.is_boolean()) return fail(wrongType(what, key));
    out = v.get<bool>();
    return ok();
}

// Integers only: 1.0 or 1e3 are refused, as is anything outside int64.
[[nodiscard]] inline Status readInt(const Json& v, std::string_view what, std::string_view key, std::int64_t& out) {
    if (v.is_null()) return ok();
    if (!v.is_number_integer()) return fail(wrongType(what, key));
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return fail(wrongType(what, key));
    out = v.get<std::int64_t>();
    return ok();
}

// Calls handle(lowerCaseKey, value) for each key in document order, so a later spelling of a
// key overrides an earlier one.
template <class Handler>
[[nodiscard]] Status forEachField(const Json& obj, std::string_view what, Handler&& handle) {
    if (!obj.is_object()) return fail(Error(std::string(what) + " must be a JSON object"));
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (auto st = handle(asciiLower(it.key()), it.value()); !st) return st;
    }
    return ok();
}

}  // namespace brindle::jsonfields
