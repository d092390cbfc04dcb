#pragma once
// One clipboard item as both ends of a session share it, the rules an item from a peer must
// meet, and the seam to this PC's own clipboard (X11 selections, the Win32 clipboard).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::clipboard {

// The formats an item may have. Nothing else is ever announced or taken.
inline constexpr std::string_view kTextFormat = "text/plain;charset=utf-8";
inline constexpr std::string_view kPngFormat = "image/png";
// The bound on one item when the configuration sets none: 16 MiB.
inline constexpr std::int64_t kDefaultMaxItemBytes = 16 * 1024 * 1024;

struct Item {
    std::string format;  // kTextFormat or kPngFormat
    Bytes data;          // UTF-8 text without a terminator, or a whole PNG file
    friend bool operator==(const Item&, const Item&) = default;
};

[[nodiscard]] bool knownFormat(std::string_view format);
// An item's bytes are what its format says: UTF-8 text (any code point, NUL included, is
// data), or a PNG that starts with the PNG signature. Nothing further is read from it.
// Fails with the reason a user sees ("the text is not valid UTF-8").
[[nodiscard]] Status checkItem(const Item& item);
// "12 characters of text", "an image of 3.2 MB": what an event line says of an item.
[[nodiscard]] std::string describeItem(const Item& item);
// "5.0 MiB", "312 bytes".
[[nodiscard]] std::string byteSize(std::uint64_t bytes);

// This PC's clipboard. Implementations run their own thread; every call returns at once.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // `onChange` is called on the clipboard's own thread with each item another program puts
    // on the clipboard (never with what own() set). Replaces an earlier watcher; an empty
    // function stops watching. The watcher may be called until this returns.
    virtual void watch(std::function<void(Item)> onChange) = 0;
    // Takes the clipboard with `item` and serves pastes from it until another program takes it.
    virtual void own(Item item) = 0;
};

}  // namespace brindle::clipboard
