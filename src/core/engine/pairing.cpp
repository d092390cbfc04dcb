#include "core/engine/pairing.h"

#include <algorithm>
#include <utility>

#include "core/identity/identity.h"

namespace brindle::engine {

namespace {
constexpr std::string_view kLockedText = "too many incorrect pairing attempts; try again shortly";
}

std::string formatPairCode(std::string_view code) {
    std::string n = identity::normalizePairCode(code);
    if (n.size() != 6) return n;
    return n.substr(0, 3) + "-" + n.substr(3);
}

SystemTime pairingCodeValidUntil(SystemTime now) {
    using namespace std::chrono;
    auto day = floor<days>(now);
    year_month_day ymd{day};
    year_month_day later = ymd + years(100);
    // 29 February may not exist a century later: 2000-02-29 plus 100 years is no valid date, so it
    // becomes 28 February 2100 plus one day, 1 March.
    sys_days laterDay = later.ok() ? sys_days(later) : sys_days(later.year() / later.month() / last) + days(1);
    return laterDay + (now - day);
}

// Callers hold mu_. The list is emptied when the lock starts, so once it ends, five new failures
// are needed to lock again.
bool PairGuard::failLocked(SystemTime now) {
    std::erase_if(failures_, [&](SystemTime t) { return !(t > now - kPairFailureWindow); });
    failures_.push_back(now);
    if (static_cast<int>(failures_.size()) >= kPairFailuresToLock) {
        lockedUntil_ = now + kPairLockTime;
        failures_.clear();
        return true;
    }
    return false;
}

Status PairGuard::allow(SystemTime now) {
    std::lock_guard lk(mu_);
    if (now < lockedUntil_) return brindle::fail(std::string(kLockedText));
    return ok();
}

bool PairGuard::fail(SystemTime now) {
    std::lock_guard lk(mu_);
    return failLocked(now);
}

void PairGuard::success() {
    std::lock_guard lk(mu_);
    failures_.clear();
    lockedUntil_ = {};
}

Result<PairGuard::Reservation> PairGuard::reserve(SystemTime now) {
    std::lock_guard lk(mu_);
    if (now < lockedUntil_) return brindle::fail(std::string(kLockedText));
    auto recent = std::count_if(failures_.begin(), failures_.end(),
                                [&](SystemTime t) { return t > now - kPairFailureWindow; });
    // Open attempts count as if they had already failed: with three recent failures and two
    // reservations, 3 + 2 reaches 5 and another is refused.
    if (recent + inFlight_ >= kPairFailuresToLock) return brindle::fail(std::string(kLockedText));
    ++inFlight_;
    return Reservation(this);
}

void PairGuard::Reservation::release() {
    if (!guard_) return;
    std::lock_guard lk(guard_->mu_);
    --guard_->inFlight_;
    guard_ = nullptr;
}

// The reservation turns into a failure or a success under one lock, so no other attempt can
// reserve in between.
bool PairGuard::Reservation::fail(SystemTime now) {
    if (!guard_) return false;
    // Emptying guard_ here keeps the destructor's release() from lowering inFlight_ a second time.
    PairGuard* g = std::exchange(guard_, nullptr);
    std::lock_guard lk(g->mu_);
    --g->inFlight_;
    return g->failLocked(now);
}

void PairGuard::Reservation::success() {
    if (!guard_) return;
    PairGuard* g = std::exchange(guard_, nullptr);
    std::lock_guard lk(g->mu_);
    --g->inFlight_;
    g->failures_.clear();
    g->lockedUntil_ = {};
}

Result<Admission> authorizeController(const AdmissionInput& in) {
    if (in.record) {
        if (in.record->PublicKey == in.helloPublicKey) return Admission::trusted;
        return fail("trusted-device key mismatch");
    }
    if (in.codeValid && !in.code.empty()) {
        if (identity::verifyPairingProof(in.code, in.helloProof, "client", in.nonce, in.hostKey, in.controllerKey, in.tag))
            return Admission::paired;
        return fail("this device is not trusted; use the current pairing code");
    }
    return fail("no pairing code is currently published");
}

}  // namespace brindle::engine
