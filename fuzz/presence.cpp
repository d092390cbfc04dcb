// The relay's answer to a presence query: every device ID kept is a valid one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/relay/presence.h"
#include "core/relayauth/device_id.h"
#include "fuzz/support.h"

using namespace brindle;
using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto online = engine::parsePresenceBody(std::string_view(reinterpret_cast<const char*>(data), size));
    if (online)
        for (const auto& id : *online) require(relayauth::ValidDeviceID(id));
    return 0;
}
