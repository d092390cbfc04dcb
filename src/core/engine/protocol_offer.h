#pragma once
// What this PC speaks on its connections, as host and as controller: the newest protocol
// version it offers or accepts (an older peer is always met at v1), and the v2 features it
// supports and turns on.
#include "core/protocol/features.h"

namespace brindle::engine {

struct ProtocolOffer {
    protocol::ProtocolVersion newest = protocol::ProtocolVersion::v2;
    protocol::FeatureSet features = protocol::FeatureSet::all();
    // Pairing only through the PAKE while this engine runs, whatever the configuration says
    // (brindle-cli host --require-secure-pairing).
    bool requireSecurePairing = false;
};

}  // namespace brindle::engine
