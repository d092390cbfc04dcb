// A peer's file transfer as the receiving side takes it: the input is cut into entries, data
// and ends (paths, sizes, offsets and hashes from the input) into a scratch destination.
// After each input nothing is outside the destination, no symbolic link was made, and once
// the transfer failed or was given up no temporary file is left.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/crypto/crypto.h"
#include "core/files/incoming.h"
#include "core/files/safe_name.h"
#include "fuzz/byte_reader.h"
#include "fuzz/support.h"

using namespace brindle;
using brindle::fuzz::require;
namespace fs = std::filesystem;

namespace {

// Small, so every input runs fast.
constexpr std::int64_t kMaxEntries = 8;
constexpr std::int64_t kMaxBytes = 64 * 1024;

struct Folder {
    fs::path path = fuzz::scratchFolder();
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Names a peer might try, so the fuzzer need not find them byte by byte.
const char* const kPaths[] = {"a.txt", "d", "d/b.bin", "d/e", "d/e/c", "../x", "/etc/x", "d/../x", "CON", ".hidden",
                              "a\\b", "d//b", "", "a.txt", "d/b.bin/z"};

std::string pathFrom(fuzz::ByteReader& in) {
    const std::uint8_t pick = in.u8();
    if (pick < 200) return kPaths[pick % std::size(kPaths)];
    return in.text(64);
}

// Every entry under `root`, without following links; no link and no temporary file if `finalOnly`.
void checkTree(const fs::path& root, bool finalOnly) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        require(!it->is_symlink());
        if (finalOnly) require(it->path().filename().string().rfind(".brindle-", 0) != 0);
    }
    require(!ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    // Escapes would land beside the destination or above it: both levels hold nothing else.
    const fs::path outer = folder.path / "outer";
    const fs::path dest = outer / "dest";
    std::error_code ec;
    fs::remove_all(outer, ec);

    fuzz::ByteReader in(ByteView(data, size));
    const std::int64_t count = in.u8() % (kMaxEntries + 1);
    const std::int64_t bytes = in.u16() % (kMaxBytes + 1);
    const files::IncomingLimits limits{kMaxBytes, kMaxEntries};
    if (files::offerRefusal(dest, count, bytes, limits)) return 0;

    bool failed = false, finished = false;
    {
        files::IncomingTransfer rx(dest, in.u8(), count, bytes, files::portableFileOps());
        std::map<std::int64_t, crypto::Sha256Stream> sent;  // what the peer sent of each file
        while (!in.empty() && !failed && !finished) {
            const std::uint8_t op = in.u8();
            const std::int64_t index = in.u8() % (kMaxEntries + 2);
            switch (op % 4) {
            case 0: {
                const std::string path = pathFrom(in);
                const bool isFolder = in.u8() & 1;
                const std::int64_t declared = static_cast<std::int16_t>(in.u16());
                const bool accepted = static_cast<bool>(rx.entry(index, path, declared, isFolder));
                // What passes the entry passes the name checks on every name of it.
                if (accepted) {
                    auto names = files::splitSafePath(path);
                    require(names.has_value());
                    for (const auto& n : *names) require(!files::nameProblem(n));
                }
                failed = !accepted;
                break;
            }
            case 1: {
                const std::int64_t offset = in.u16() % 1024;
                const Bytes piece = in.bytes(2048);
                failed = !rx.data(index, offset, piece);
                if (!failed) sent[index].update(piece);
                break;
            }
            case 2: {
                // The hash of what was sent, or one from the input.
                std::string hash = in.u8() & 1 ? files::lowerHex(sent[index].finish()) : in.text(70);
                failed = !rx.end(index, hash);
                break;
            }
            default:
                if (in.u8() & 1) {
                    rx.abort();
                    failed = true;
                } else if (rx.complete()) {
                    failed = !rx.finish();
                    finished = !failed;
                }
            }
        }
        if (failed) {
            rx.abort();
            checkTree(outer, true);
        }
    }
    // Beside the destination nothing was made; inside it, no link and (the transfer is gone)
    // no temporary file.
    for (const auto& e : fs::directory_iterator(folder.path, ec)) require(e.path() == outer);
    require(!ec);
    for (const auto& e : fs::directory_iterator(outer, ec)) require(e.path() == dest);
    require(!ec);
    checkTree(dest, true);
    return 0;
}
