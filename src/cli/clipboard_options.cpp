#include "cli/clipboard_options.h"

#include <variant>

#include "cli/event_lines.h"

#include "core/base/text.h"
#include "platform/clipboard.h"

namespace brindle::cli {

namespace {

constexpr std::size_t kPrintedLines = 100;
constexpr std::size_t kPrintedLineLength = 500;

clipboard::Item textItem(const std::string& text) {
    return {std::string(clipboard::kTextFormat), Bytes(text.begin(), text.end())};
}

void printText(const clipboard::Item& item, std::string_view role) {
    if (item.format != clipboard::kTextFormat) return;
    std::string_view text(reinterpret_cast<const char*>(item.data.data()), item.data.size());
    std::size_t lines = 0, at = 0;
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (lines == kPrintedLines) {
            printLine(std::string(role) + ":   … (more lines not shown)");
            return;
        }
        printLine(std::string(role) + ":   " + printableText(text.substr(at, end - at), kPrintedLineLength));
        ++lines;
        at = end + 1;
    }
}

}  // namespace

std::optional<ClipboardOptions> parseClipboardOptions(const CommandArgs& args) {
    ClipboardOptions o;
    o.print = args.has("clipboard-print");
    o.share = args.has("share-clipboard");
    if (auto it = args.named.find("clipboard-send"); it != args.named.end()) {
        if (it->second.empty() || !clipboard::checkItem(textItem(it->second))) {
            printError("--clipboard-send needs text in UTF-8");
            return std::nullopt;
        }
        o.send = it->second;
    }
    return o;
}

bool printClipboardEvent(const engine::EngineEvent& e, bool withText) {
    if (!std::holds_alternative<engine::ClipboardReceived>(e) && !std::holds_alternative<engine::ClipboardSent>(e) &&
        !std::holds_alternative<engine::ClipboardRefused>(e))
        return false;
    auto line = eventLine(e);
    if (line) printLine(line->text);
    if (const auto* r = std::get_if<engine::ClipboardReceived>(&e); r && withText)
        printText(*r->item, r->asHost ? "host" : "client");
    return true;
}

bool ClipboardLink::prepare(engine::RemoteEngine& engine) {
    engine.SetClipboardSharing(options_.any());
    if (!options_.share) return true;
    auto local = platform::makeClipboard();
    if (!local) {
        printError("cannot share the clipboard: " + local.error().message());
        return false;
    }
    std::lock_guard lk(mu_);
    local_ = std::move(*local);
    return true;
}

void ClipboardLink::onEvent(const engine::EngineEvent& e) {
    if (!options_.any() || !printClipboardEvent(e, options_.print)) return;
    const auto* r = std::get_if<engine::ClipboardReceived>(&e);
    if (!r) return;
    // Under the lock, so stop() waits for it.
    std::lock_guard lk(mu_);
    if (local_) local_->own(*r->item);
}

void ClipboardLink::start(engine::RemoteEngine& engine) {
    if (options_.send) {
        if (auto sent = engine.OfferClipboard(textItem(*options_.send)); !sent)
            printLine("client: clipboard not sent: " + sent.error().message());
    }
    std::shared_ptr<clipboard::Clipboard> local;
    {
        std::lock_guard lk(mu_);
        local = local_;
    }
    if (local) {
        local->watch([&engine](clipboard::Item item) {
            if (auto sent = engine.OfferClipboard(std::move(item)); !sent)
                printLine("client: clipboard not sent: " + sent.error().message());
        });
    }
}

void ClipboardLink::stop() {
    // Joins the clipboard's thread, after any event putting an item on it: nothing reaches the
    // engine after this. (That thread tells the engine, never this link.)
    std::lock_guard lk(mu_);
    local_.reset();
}

}  // namespace brindle::cli
