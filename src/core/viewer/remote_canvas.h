#pragma once
// The controller's picture of the remote screen, built from whole frames and tile sets.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/protocol/wire_message.h"
#include "core/stream/remote_frame.h"

namespace brindle::viewer {

using stream::RemoteFrame;

class RemoteCanvas {
public:
    // The new picture after a "frame", "tiles" or (v2) "moves" or "lossless" message; nullptr (and no error)
    // for other messages and for frames that are empty or too large. On error the canvas is
    // unchanged.
    [[nodiscard]] Result<std::shared_ptr<const RemoteFrame>> applyMessage(const protocol::WireMessage& msg);

    // Applies a kind-2 payload on top of the current picture. Tiles whose JPEG is not the size
    // their record claims, or that fail to decode, are left out; the rest still apply.
    [[nodiscard]] Result<std::shared_ptr<const RemoteFrame>> applyTiles(ByteView payload);
    // Applies a kind-3 payload: rectangles of the current picture moved, in order.
    [[nodiscard]] Result<std::shared_ptr<const RemoteFrame>> applyMoves(ByteView payload);
    // Applies a kind-4 payload: rectangles sent exactly. As with JPEG tiles, a record whose body
    // does not decode to exactly its rectangle is left out, its part of the picture as it was;
    // the rest still apply.
    [[nodiscard]] Result<std::shared_ptr<const RemoteFrame>> applyLossless(ByteView payload);

    // The picture last handed out, or nullptr before the first frame.
    std::shared_ptr<const RemoteFrame> current() const;

    void reset();

private:
    // A picture and how many handed-out pointers still show it. The count, not use_count(), says
    // when a picture is free again: its holders let go with a release that the canvas acquires,
    // so their last reads come before the canvas draws into it again.
    struct Slot {
        RemoteFrame frame;
        std::atomic<int> lent{0};
        bool free() const { return lent.load(std::memory_order_acquire) == 0; }
    };

    [[nodiscard]] Result<std::shared_ptr<const RemoteFrame>> applyFrame(ByteView jpeg);
    // The picture the next tile set is drawn into: the current one when nobody else holds it,
    // else the spare brought up to date, else a copy.
    std::shared_ptr<Slot> drawTarget();
    // A pointer to the current picture that counts as lent until its last copy goes. Under mu_.
    std::shared_ptr<const RemoteFrame> lendPicture() const;

    // Held for the whole of every call, decoding included, so updates apply in arrival order.
    mutable std::mutex mu_;
    // A picture handed out is never changed while anyone but the canvas holds it.
    std::shared_ptr<Slot> picture_;
    // The picture before the current one, and the regions where the current one differs from
    // it: once its holders let go, a tile set costs those regions, not a whole copy.
    std::shared_ptr<Slot> spare_;
    std::vector<Rect> spareBehind_;
};

}  // namespace brindle::viewer
