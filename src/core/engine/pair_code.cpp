#include "core/engine/pair_code.h"

#include <mutex>

#include "core/identity/identity.h"

namespace brindle::engine {

Result<PairCodeInfo> PairCodeKeeper::generate() {
    auto code = identity::randomPairCode();
    if (!code) return fail(code.error());
    SystemTime expires = pairingCodeValidUntil();
    {
        std::unique_lock lk(mu_);
        code_ = *code;
        expires_ = expires;
    }
    PairCodeInfo info{formatPairCode(*code), expires};
    reporter_.pairCode(info.display, info.expires);
    return info;
}

std::pair<std::string, bool> PairCodeKeeper::current() const {
    std::shared_lock lk(mu_);
    return {code_, !code_.empty() && std::chrono::system_clock::now() < expires_};
}

bool PairCodeKeeper::consume(std::string_view code) {
    auto next = identity::randomPairCode();
    SystemTime expires = pairingCodeValidUntil();
    {
        std::unique_lock lk(mu_);
        if (code.empty() || code_ != code) return false;
        // Without a fresh code, publish none rather than let this one admit twice, and leave it
        // expired so that the maintenance task draws again.
        code_ = next ? *next : std::string();
        expires_ = next ? expires : SystemTime{};
    }
    if (next) reporter_.pairCode(formatPairCode(*next), expires);
    return true;
}

void PairCodeKeeper::maintain(OneShot& closed) {
    for (;;) {
        if (waitAny({&closed}, Clock::now() + kPairMaintenanceTick) == 0) return;
        bool expired;
        {
            std::shared_lock lk(mu_);
            expired = std::chrono::system_clock::now() > expires_;
        }
        // A failed draw keeps the old code; the next tick tries again.
        if (expired) (void)generate();
    }
}

}  // namespace brindle::engine
