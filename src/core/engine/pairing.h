#pragma once
// The one-time pairing code's rules and the limiter of wrong pairing attempts.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/config/app_config.h"
#include "core/identity/identity.h"

namespace brindle::engine {

using SystemTime = std::chrono::system_clock::time_point;

inline constexpr auto kPairFailureWindow = std::chrono::seconds(600);
inline constexpr int kPairFailuresToLock = 5;
inline constexpr auto kPairLockTime = std::chrono::seconds(120);
inline constexpr auto kPairMaintenanceTick = std::chrono::seconds(30);

// The host's refusal of a pairing by the v1 proof when it requires the PAKE.
inline constexpr std::string_view kSecurePairingRequiredText =
    "This computer requires secure pairing, which this device does not support.";

// "123456" → "123-456"; anything that is not six characters after normalising stays as it is.
[[nodiscard]] std::string formatPairCode(std::string_view code);
// A code issued now stays valid for 100 calendar years: codes are replaced by events.
[[nodiscard]] SystemTime pairingCodeValidUntil(SystemTime now = std::chrono::system_clock::now());

// Five failures inside a sliding ten-minute window lock pairing for two minutes. Attempts
// hold a reservation while their proof is checked, so parallel guesses cannot slip in
// before the fifth failure lands.
class PairGuard {
public:
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& o) noexcept : guard_(std::exchange(o.guard_, nullptr)) {}
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation() { release(); }
        // Counts a failure; true when pairing is now locked.
        bool fail(SystemTime now);
        void success();

    private:
        friend class PairGuard;
        explicit Reservation(PairGuard* g) : guard_(g) {}
        void release();
        PairGuard* guard_ = nullptr;
    };

    // An error ("too many incorrect pairing attempts; try again shortly") while locked, or
    // while the attempts already counted or under way would reach the lock.
    [[nodiscard]] Result<Reservation> reserve(SystemTime now);
    // Plain forms, used where no reservation is needed.
    [[nodiscard]] Status allow(SystemTime now);
    bool fail(SystemTime now);
    void success();

private:
    bool failLocked(SystemTime now);
    std::mutex mu_;
    std::vector<SystemTime> failures_;
    SystemTime lockedUntil_{};
    int inFlight_ = 0;
};

enum class Admission { trusted, paired };

struct AdmissionInput {
    const std::optional<config::TrustedDevice>& record;
    std::string_view code;
    bool codeValid = false;
    std::string_view nonce;
    ByteView hostKey;
    std::string_view helloPublicKey;  // as received
    std::string_view helloProof;
    ByteView controllerKey;
    std::string_view tag = identity::kProtocolTag;  // the connection's protocol tag
};
// Errors stay inside the host; the controller sees the handshake's own reject texts.
[[nodiscard]] Result<Admission> authorizeController(const AdmissionInput& in);

}  // namespace brindle::engine
