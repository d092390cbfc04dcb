#pragma once
// What becomes of a peer once its upgrade is done. A host registers (replacing an older
// waiting registration of its ID, which is closed) and waits for one controller; a controller
// is joined with its host at once, or waits for the host to register within the join wait
// and is closed when it does not. A waiting peer that sends data is closed: the PCs speak
// only after the ready line. Thread: the arriving peer's strand.
#include <memory>

#include "relay_server/peer.h"
#include "relay_server/relay_state.h"

namespace brindle::relay {

// Read size while waiting: anything that arrives is refused, so no big buffer per waiting peer.
inline constexpr std::size_t kWaitingChunk = 64;

void hostArrived(const std::shared_ptr<RelayState>& state, const std::shared_ptr<Peer>& host);
void controllerArrived(const std::shared_ptr<RelayState>& state, const std::shared_ptr<Peer>& controller);

}  // namespace brindle::relay
