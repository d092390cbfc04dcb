#pragma once
// "host:port" texts, with IPv6 hosts in brackets.
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"

namespace brindle::net {

// Splits without judging the port; an empty port is accepted.
[[nodiscard]] Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

struct HostPort {
    std::string host;  // without brackets; may be empty
    int port = 0;
};
// As splitHostPort, and the port must be a number from 0 to 65535.
[[nodiscard]] Result<HostPort> parseHostPort(std::string_view address);

std::string joinHostPort(std::string_view host, int port);

}  // namespace brindle::net
