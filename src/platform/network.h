#pragma once
// TCP sockets for the engine, behind net::Network.
#include <memory>

#include "core/net/stream.h"

namespace brindle::platform {

std::unique_ptr<net::Network> makeNetwork();

}  // namespace brindle::platform
