#pragma once
// Reads one file ahead of its sender on a thread of its own, each piece into a buffer with room
// in front for what the sender puts before the data, so the sender only hashes and queues it
// while the next pieces are read. At most kReadAhead pieces wait; the destructor stops the
// thread promptly, also when the sender gave up midway.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/base/bounded_queue.h"
#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::files {

inline constexpr std::size_t kReadAhead = 4;

struct ReadPiece {
    Bytes buffer;             // `headroom` bytes, then the data
    std::uint64_t offset = 0; // of the data in the file
    std::size_t size = 0;     // data bytes
};

class ChunkReader {
public:
    // `pieceSize` is asked before each piece (the link may slow down meanwhile); `name` is how
    // errors name the file.
    ChunkReader(std::filesystem::path source, std::string name, std::uint64_t size, std::size_t headroom,
                std::function<std::size_t()> pieceSize);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next piece in order; an error when the file cannot be read or is shorter than its
    // size. Not called again after the piece that reaches the size.
    [[nodiscard]] Result<ReadPiece> next();

private:
    void run();

    const std::filesystem::path source_;
    const std::string name_;
    const std::uint64_t size_;
    const std::size_t headroom_;
    const std::function<std::size_t()> pieceSize_;
    BoundedQueue<Result<ReadPiece>> pieces_{kReadAhead};
    std::thread thread_;
};

}  // namespace brindle::files
