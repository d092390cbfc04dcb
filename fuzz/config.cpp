// config.json as an older version, another program or a damaged disk left it: the decoder,
// then the store opening the file with every check it makes. What decodes is written back and
// decodes the same.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/config/config_codec.h"
#include "core/config/config_store.h"
#include "fuzz/support.h"

using namespace brindle;
using brindle::fuzz::require;

namespace {

struct Folder {
    std::filesystem::path path = fuzz::scratchFolder();
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto cfg = config::decodeConfig(text)) {
        const std::string written = config::encodeConfig(*cfg);
        auto again = config::decodeConfig(written);
        require(again.has_value() && config::encodeConfig(*again) == written);
    }

    static const Folder folder;
    static const fuzz::PlainProtector protector;
    {
        std::ofstream out(folder.path / "config.json", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    config::ConfigOptions o;
    o.directory = folder.path;
    o.protector = &protector;
    o.hostName = "fuzz-pc";
    if (auto store = config::ConfigStore::NewConfigStore(std::move(o))) {
        const config::AppConfig snapshot = (*store)->Snapshot();
        require(!snapshot.DeviceID.empty());
    }
    return 0;
}
