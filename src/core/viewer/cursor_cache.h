#pragma once
// The controller's side of the v2 feature "cursor": the shapes of the last kCursorCacheSize
// shape payloads, by the ids the host gave them, and which one shows. One per session; not
// thread-safe (the session's receive task owns it).
#include <cstdint>
#include <deque>
#include <memory>

#include "core/protocol/cursor_payload.h"
#include "core/stream/cursor_source.h"

namespace brindle::viewer {

class CursorCache {
public:
    // A checked shape payload: kept (one held under the same id is replaced and counts as the
    // newest; past the bound the oldest goes) and shown from now on.
    std::shared_ptr<const stream::CursorImage> define(const protocol::CursorShapeView& shape);
    // A "cursor" message naming `id`: that shape, shown from now on; null, and nothing changed,
    // when no shape of that id is held.
    std::shared_ptr<const stream::CursorImage> use(std::int64_t id);
    int currentID() const { return current_; }
    std::size_t size() const { return held_.size(); }

private:
    struct Held {
        int id;
        std::shared_ptr<const stream::CursorImage> image;
    };
    std::deque<Held> held_;  // oldest first
    int current_ = 0;
};

}  // namespace brindle::viewer
