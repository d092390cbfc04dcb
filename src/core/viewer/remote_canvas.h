#pragma once
// The controller's picture of the remote screen, built from whole frames and tile sets.
#include <memory>
#include <mutex>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/protocol/wire_message.h"
#include "core/stream/remote_frame.h"

namespace brindle::viewer {

using stream::RemoteFrame;

class RemoteCanvas {
public:
    // The new picture after a "frame" or "tiles" message; nullptr (and no error) for other
    // messages and for frames that are empty or too large. On error the canvas is unchanged.
    [[nodiscard]] Result<std::shared_ptr<const RemoteFrame>> applyMessage(const protocol::WireMessage& msg);

    // Applies a kind-2 payload on top of the current picture. Tiles whose JPEG is not the size
    // their record claims, or that fail to decode, are left out; the rest still apply.
    [[nodiscard]] Result<std::shared_ptr<const RemoteFrame>> applyTiles(ByteView payload);

    // The picture last handed out, or nullptr before the first frame.
    std::shared_ptr<const RemoteFrame> current() const;

    void reset();

private:
    [[nodiscard]] Result<std::shared_ptr<const RemoteFrame>> applyFrame(ByteView jpeg);

    // Held for the whole of every call, decoding included, so updates apply in arrival order.
    mutable std::mutex mu_;
    // Shared with the frame last handed out and never written in place: each update builds a
    // new picture.
    std::shared_ptr<const RemoteFrame> picture_;
};

}  // namespace brindle::viewer
