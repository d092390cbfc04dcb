#include "core/host/cursor_feed.h"

#include <algorithm>
#include <cstdlib>

#include "core/protocol/cursor_payload.h"

namespace brindle::host {

using protocol::MessageType;
using protocol::WireMessage;

std::optional<WireMessage> CursorFeed::shape(const std::shared_ptr<const stream::CursorImage>& image) {
    if (!image || image == current_ || (current_ && *image == *current_)) return std::nullopt;
    current_ = image;
    for (const Sent& s : held_) {
        if (*s.image == *image) {
            WireMessage m;
            m.Type = MessageType::cursor;
            m.CursorID = s.id;
            return m;
        }
    }
    lastID_ = lastID_ >= protocol::kMaxCursorID ? 1 : lastID_ + 1;
    held_.push_back({lastID_, image});
    if (held_.size() > protocol::kCursorCacheSize) held_.pop_front();
    WireMessage m;
    m.Type = MessageType::cursorShape;
    m.Frame = protocol::marshalCursorShape(lastID_, image->width, image->height, image->hotX, image->hotY, image->argb);
    return m;
}

std::optional<WireMessage> CursorFeed::position(Point screenAt, Point screen, Point picture,
                                                std::optional<Point> injected) {
    const bool moved = !lastSample_ || *lastSample_ != screenAt;
    lastSample_ = screenAt;
    if (!moved) return std::nullopt;
    if (screen.first < 1 || screen.second < 1 || picture.first < 1 || picture.second < 1) {
        lastSample_.reset();  // told once there is a picture to place it on
        return std::nullopt;
    }
    if (injected) {
        // Where the injector put it, give or take the rounding of the 10000 space.
        const std::int64_t ix = injected->first * screen.first / 10000, iy = injected->second * screen.second / 10000;
        const std::int64_t slackX = screen.first / 10000 + 1, slackY = screen.second / 10000 + 1;
        if (std::llabs(screenAt.first - ix) <= slackX && std::llabs(screenAt.second - iy) <= slackY)
            return std::nullopt;
    }
    auto toPicture = [](std::int64_t v, std::int64_t from, std::int64_t to) {
        return std::clamp(v * to / from, -protocol::kMaxCursorCoordinate, protocol::kMaxCursorCoordinate);
    };
    WireMessage m;
    m.Type = MessageType::cursor;
    m.CursorPos = std::array<std::int64_t, 2>{toPicture(screenAt.first, screen.first, picture.first),
                                             toPicture(screenAt.second, screen.second, picture.second)};
    return m;
}

Status runCursorLoop(const CursorSend& send, OneShot& stop, OneSlot& wake, stream::CursorSource& source,
                     const std::function<Rect()>& captured, const std::function<Point()>& pictureSize,
                     const std::function<std::optional<Point>()>& injected) {
    CursorFeed feed;
    while (!stop.isSet()) {
        std::optional<WireMessage> out[2] = {feed.shape(source.shape()), std::nullopt};
        if (auto at = source.position()) {
            // The source tells desktop pixels; the picture shows one area of the desktop.
            const Rect area = captured();
            out[1] = feed.position({at->first - area.left, at->second - area.top}, {rectWidth(area), rectHeight(area)},
                                   pictureSize(), injected());
        }
        for (auto& m : out) {
            if (!m) continue;
            if (auto st = send(*m); !st) return stop.isSet() ? fail(Error::closed()) : st;
        }
        waitAny({&stop, &wake}, Clock::now() + kCursorSample);
    }
    return fail(Error::closed());
}

}  // namespace brindle::host
