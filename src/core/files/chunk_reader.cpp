/*
 * Reads the file on a background thread and passes its pieces through a bounded queue to next(). A
 * failure travels through the same queue, so the caller sees it after the pieces read before it.
 * The thread ends at the given size, at the first error, or once the closed queue refuses a push.
 */
#include "core/files/chunk_reader.h"

#include <algorithm>
#include <fstream>

namespace brindle::files {

ChunkReader::ChunkReader(std::filesystem::path source, std::string name, std::uint64_t size, std::size_t headroom,
                         std::function<std::size_t()> pieceSize)
    : source_(std::move(source)), name_(std::move(name)), size_(size), headroom_(headroom),
      pieceSize_(std::move(pieceSize)), thread_([this] { run(); }) {}

ChunkReader::~ChunkReader() {
    pieces_.close();
    thread_.join();
}

Result<ReadPiece> ChunkReader::next() {
    auto piece = pieces_.pop();
    if (!piece) return fail("stopped");
    return std::move(*piece);
}

void ChunkReader::run() {
    std::ifstream in(source_, std::ios::binary);
    if (!in) {
        pieces_.push(fail("cannot read \"" + name_ + "\""));
        return;
    }
    for (std::uint64_t at = 0; at < size_;) {
        ReadPiece piece;
        piece.offset = at;
        // At least 1 byte, or a pieceSize_ of 0 would keep the loop from advancing; 10 bytes in
        // pieces of 4 go as 4, 4, 2.
        piece.size = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(pieceSize_(), 1), size_ - at));
        piece.buffer.resize(headroom_ + piece.size);
        in.read(reinterpret_cast<char*>(piece.buffer.data() + headroom_), static_cast<std::streamsize>(piece.size));
        if (static_cast<std::size_t>(in.gcount()) != piece.size) {
            pieces_.push(fail("\"" + name_ + "\" changed while it was sent"));
            return;
        }
        at += piece.size;
        if (!pieces_.push(std::move(piece))) return;
    }
}

}  // namespace brindle::files
