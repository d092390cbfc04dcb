#pragma once
// The controller's picture of the remote screen. Decoding arrives with the tile codec; until
// then frames and tile sets produce no picture.
#include <memory>
#include <mutex>

#include "core/base/error.h"
#include "core/stream/remote_frame.h"
#include "core/transport/wire_message.h"

namespace brindle {

class RemoteCanvas {
public:
    // A complete picture after applying a "frame" or "tiles" message, or none.
    Result<std::shared_ptr<const RemoteFrame>> applyMessage(const transport::WireMessage&) { return nullptr; }
    void reset() {}
};

}  // namespace brindle
