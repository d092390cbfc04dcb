#pragma once
// Files on the command line: `connect … --send PATH…` and `--receive-dir DIR`, `host
// --receive-dir DIR` and `--refuse-files`, and the lines transfers print.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/args.h"
#include "core/base/signal.h"
#include "core/engine/remote_engine.h"

namespace brindle::cli {

// Added to each command's option lists.
inline const std::set<std::string> kFileOptionNames{"receive-dir"};
inline const std::set<std::string> kConnectFileSwitches{"send"};
inline const std::set<std::string> kHostFileSwitches{"refuse-files"};

struct FileOptions {
    std::vector<std::filesystem::path> send;  // connect: what to send once connected
    std::optional<std::filesystem::path> receiveDir;
    bool refuse = false;
};

// Reads the file options; with --send, the arguments after the address are the paths (taken
// out of `args.positional`). Prints what is wrong and gives nothing.
std::optional<FileOptions> readFileOptions(CommandArgs& args);
// The engine's settings for them: the folder asked for, else the Downloads folder, and the
// configuration's bound on one transfer.
engine::FileSettings fileSettings(const FileOptions& options, const config::AppConfig& config);

// Prints the lines of transfers ("host: Received file "a.txt" (1.5 MB)") and remembers how
// each transfer ended, so a command can wait for its own.
class TransferLines {
public:
    TransferLines(std::string prefix, bool progress) : prefix_(std::move(prefix)), progress_(progress) {}
    void onEvent(const engine::TransferEvent& e);
    // The final state of `transfer` once it ended; nothing when the session ended or the
    // user interrupted first.
    std::optional<engine::TransferState> waitEnd(std::uint64_t transfer, OneShot& ended, OneShot& interrupted);

private:
    const std::string prefix_;
    const bool progress_;
    std::mutex mu_;
    std::map<std::uint64_t, engine::TransferState> ended_;
    OneSlot changed_;
};

// Sends `paths` to the host of the session and waits for the end; false on any failure.
bool sendFiles(engine::RemoteEngine& engine, const std::vector<std::filesystem::path>& paths, TransferLines& lines,
               OneShot& ended, OneShot& interrupted);

}  // namespace brindle::cli
