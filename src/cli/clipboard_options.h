#pragma once
// The clipboard on the command line: connect's --clipboard-print, --clipboard-send TEXT and
// --share-clipboard (this PC's own clipboard, both ways), and the lines both commands print.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "core/clipboard/clipboard.h"
#include "core/engine/remote_engine.h"

namespace brindle::cli {

// For parseCommandArgs.
inline const std::set<std::string> kClipboardNamed{"clipboard-send"};
inline const std::set<std::string> kClipboardSwitches{"clipboard-print", "share-clipboard"};

struct ClipboardOptions {
    bool print = false;                // print each text received, bounded
    std::optional<std::string> send;   // sent once the session starts
    bool share = false;                // this PC's clipboard goes and comes
    bool any() const { return print || send || share; }
};
// Prints what is wrong and gives nothing.
[[nodiscard]] std::optional<ClipboardOptions> parseClipboardOptions(const CommandArgs& args);

// The line of a clipboard event (its side's prefix and text) and, with `printText`, the text
// received (at most 100 lines of at most 500 characters, made printable). False for any other
// event.
bool printClipboardEvent(const engine::EngineEvent& e, bool printText = false);

// connect's side of it: set up before Connect, told every event, started once the session
// is up, stopped before the engine goes.
class ClipboardLink {
public:
    explicit ClipboardLink(ClipboardOptions options) : options_(std::move(options)) {}
    ~ClipboardLink() { stop(); }
    // Before Connect: sharing on only when asked for; opens this PC's clipboard for --share-clipboard.
    [[nodiscard]] bool prepare(engine::RemoteEngine& engine);
    // On an engine thread.
    void onEvent(const engine::EngineEvent& e);
    // The session is up: --clipboard-send goes, and this PC's changes follow.
    void start(engine::RemoteEngine& engine);
    void stop();

private:
    const ClipboardOptions options_;
    // Engine threads read it in onEvent while the command stops it.
    std::mutex mu_;
    std::shared_ptr<clipboard::Clipboard> local_;
};

}  // namespace brindle::cli
