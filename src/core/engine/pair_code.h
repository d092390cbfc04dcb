#pragma once
// The host's one-time pairing code: issued at creation, replaced after every admission by
// code, after a lockout, on request, and by the maintenance task once it expired.
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/engine/pairing.h"
#include "core/engine/reporter.h"

namespace brindle::engine {

struct PairCodeInfo {
    std::string display;  // "123-456"
    SystemTime expires;
};

class PairCodeKeeper {
public:
    explicit PairCodeKeeper(const Reporter& reporter) : reporter_(reporter) {}

    // A fresh code, reported through PairCode. When the random source fails, the previous
    // code stays in force and the error is returned.
    [[nodiscard]] Result<PairCodeInfo> generate();
    // The stored code (six digits, no separator) and whether it is valid now.
    std::pair<std::string, bool> current() const;
    // Replaces `code` with a fresh one if it is still the current code, atomically: a code
    // admits one controller only. False when another admission consumed it first.
    [[nodiscard]] bool consume(std::string_view code);
    // The maintenance task: every 30 s, a new code once the old one expired; ends when
    // `closed` is set.
    void maintain(OneShot& closed);

    PairGuard& guard() { return guard_; }

private:
    const Reporter& reporter_;
    mutable std::shared_mutex mu_;
    std::string code_;
    SystemTime expires_{};
    PairGuard guard_;
};

}  // namespace brindle::engine
