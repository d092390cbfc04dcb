#pragma once
// A relay tunnel as either PC opens it: the WebSocket upgrade with the signed identity
// headers and the access token, and the relay's ready line.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/config/config_store.h"
#include "core/net/stream.h"
#include "core/relayws/conn.h"

namespace brindle::engine {

inline constexpr std::string_view kRelayReadyLine = "QEL-RELAY-READY-V1\n";
inline constexpr auto kRelayHandshakeTimeout = std::chrono::seconds(15);

// How this PC reaches relays.
struct RelayClientOptions {
    // PEM roots that "wss" relays are checked against instead of the system's; empty: the
    // system's.
    std::string trustedRootsFile{};
};

// Dials `relayAddress` (normalised, with its token) as `role` ("host" or "controller", with
// `target` for a controller). `cancel` ends the attempt at any step.
[[nodiscard]] Result<std::unique_ptr<relayws::Conn>> dialRelaySocket(net::Network& network,
                                                                     config::ConfigStore& store,
                                                                     std::string_view relayAddress,
                                                                     std::string_view role, std::string_view target,
                                                                     OneShot* cancel,
                                                                     const RelayClientOptions& options);

// Reads the 19-byte ready line (across frames; what follows stays buffered in `tunnel`).
// No timeout means no limit. Other bytes give "Internet relay returned an invalid tunnel
// response".
[[nodiscard]] Status waitRelayReady(net::Stream& tunnel, std::optional<Clock::duration> timeout);

}  // namespace brindle::engine
