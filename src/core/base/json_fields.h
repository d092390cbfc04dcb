#pragma once
// Reading JSON objects the way the peers write them: keys matched without regard to letter
// case, unknown keys skipped, null taken as absent, a value of the wrong type refused.
// Header-only; users link nlohmann_json themselves.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/text.h"

namespace brindle::jsonfields {

using Json = nlohmann::ordered_json;

// Bounds on a received document, checked in one linear pass before anything is built: the
// ordered object the fields are read from finds keys by scanning, so an object with a great many
// keys would cost the square of its size.
struct JsonLimits {
    std::size_t maxDepth = 16;
    std::size_t maxMembers = 128;     // keys of one object, entries of one array
    std::size_t maxValues = 4096;     // values in the whole document
    std::size_t maxString = 64 * 1024;  // bytes of one string or key
};

namespace detail {
// Counts as it reads and stops at the first bound crossed or the first syntax error.
class BoundedSax final : public nlohmann::json_sax<Json> {
public:
    explicit BoundedSax(const JsonLimits& l) : limits_(l) {}
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& s) override { return s.size() <= limits_.maxString && value(); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& k) override { return k.size() <= limits_.maxString && ++open_.back().members <= limits_.maxMembers; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Container {
        bool array = false;
        std::size_t members = 0;
    };
    // Every value counts against the document, and as an entry of the array it stands in.
    bool value() {
        if (++values_ > limits_.maxValues) return false;
        return open_.empty() || !open_.back().array || ++open_.back().members <= limits_.maxMembers;
    }
    bool open(bool array) {
        if (!value() || open_.size() >= limits_.maxDepth) return false;
        open_.push_back({array, 0});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    const JsonLimits limits_;
    std::size_t values_ = 0;
    std::vector<Container> open_;
};
}  // namespace detail

// Parses `text` when it is valid JSON within `limits`; a discarded value otherwise. Costs time
// in proportion to the text either way.
[[nodiscard]] inline Json parseBounded(std::string_view text, const JsonLimits& limits = {}) {
    detail::BoundedSax check(limits);
    if (!Json::sax_parse(text.begin(), text.end(), &check)) return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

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
