#pragma once
// Address and name helpers shared by both sides of the engine.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"

namespace brindle::engine {

// Adds the default port where none was given; refuses what cannot be dialled.
[[nodiscard]] Result<std::string> normalizeAddress(std::string_view address, int defaultPort);

// Made printable (see printableText), trimmed, "Trusted Computer" when blank, at most 64
// code points.
[[nodiscard]] std::string boundedName(std::string_view name);
// The host part of a remote address (IPv6 without brackets), or the whole text.
[[nodiscard]] std::string remoteHost(std::string_view address);
// What the bounds on strangers count by: an IPv4 address (also when mapped into IPv6), or the
// /64 of an IPv6 address, since one LAN peer may use any number of addresses in its /64.
// Anything else (a relay's name, a zone-scoped address) counts as itself.
[[nodiscard]] std::string addressBucket(std::string_view host);
// Trimmed and cut to at most 180 bytes; "unknown network error" when there is none.
[[nodiscard]] std::string shortNetworkError(const std::optional<Error>& error);

}  // namespace brindle::engine
