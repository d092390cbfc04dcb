#pragma once
// Where the controller's picture may still differ from the host's: per 128 × 128 tile, whether
// something sent lossy (JPEG) may show there, and when the tile was last sent anything. A tile
// that went lossy and then stayed still for a while is due to be sent again without loss.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/rect.h"
#include "core/base/signal.h"
#include "core/motion/moves.h"

namespace brindle::host {

inline constexpr int kExactTile = 128;

class ExactnessMap {
public:
    // A whole picture of w × h was sent, lossy or not.
    void reset(int width, int height, bool lossy, Clock::time_point now);
    // Something lossy was sent over `r`: every tile it meets may now show it.
    void sentLossy(const Rect& r, Clock::time_point now);
    // `r` was sent exactly: tiles wholly inside it are exact; those it only meets keep what
    // they were, and all count as sent now.
    void sentExact(const Rect& r, Clock::time_point now);
    // Moves applied on the controller: a destination shows whatever its source did.
    void moved(std::span<const motion::Move> moves, Clock::time_point now);

    // Lossy tiles sent nothing for `still` or longer, nearest (fx, fy) first, at most `most`.
    [[nodiscard]] std::vector<Rect> due(Clock::time_point now, Clock::duration still, std::size_t most, int fx,
                                        int fy) const;
    // When the earliest lossy tile becomes due; nothing while every tile is exact.
    [[nodiscard]] std::optional<Clock::time_point> nextDue(Clock::duration still) const;
    [[nodiscard]] bool exact() const;
    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Tile {
        bool lossy = false;
        Clock::time_point sent{};
    };
    Rect tileRect(int col, int row) const;
    // The columns and rows of tiles `r` meets, clipped to the picture.
    struct Span {
        int col0 = 0, col1 = 0, row0 = 0, row1 = 0;
    };
    Span meets(const Rect& r) const;
    Tile& at(int col, int row) { return tiles_[std::size_t(row) * cols_ + col]; }
    const Tile& at(int col, int row) const { return tiles_[std::size_t(row) * cols_ + col]; }

    int width_ = 0, height_ = 0, cols_ = 0, rows_ = 0;
    std::vector<Tile> tiles_;
};

}  // namespace brindle::host
