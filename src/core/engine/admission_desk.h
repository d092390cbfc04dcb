#pragma once
// Asking the user of this PC whether a trusted controller may come in. The controller's
// handshake thread waits here, after the controller proved its key and before the accept goes
// out; the front end answers from its own thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/signal.h"
#include "core/engine/events.h"
#include "core/engine/reporter.h"

namespace brindle::engine {

// The refusals a controller hears when it was not let in (an auth reject, as every refusal).
inline constexpr std::string_view kAdmissionDeniedText = "Declined by the person at that PC.";
inline constexpr std::string_view kAdmissionTimedOutText = "No one at that PC accepted the connection.";

class AdmissionDesk {
public:
    explicit AdmissionDesk(const Reporter& reporter) : reporter_(reporter) {}

    // Reports AdmissionAsked, waits for an answer until `deadline` (or `abandon`, the engine
    // closing: withdrawn), reports AdmissionSettled and returns the outcome. Called on a
    // handshake thread.
    AdmissionOutcome ask(const std::string& peerID, const std::string& peerName, Clock::time_point deadline,
                         OneShot& abandon);
    // False when the question is no longer open.
    bool answer(std::uint64_t request, bool accept);
    // Settles the open questions of one controller (empty: all of them) as withdrawn.
    void withdraw(std::string_view peerID = {});

private:
    struct Question {
        std::string peerID;
        OneShot settled;
        AdmissionOutcome outcome = AdmissionOutcome::denied;  // written once, before settled
    };
    bool settle(Question& q, AdmissionOutcome outcome);

    const Reporter& reporter_;
    std::mutex mu_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Question>> open_;
};

}  // namespace brindle::engine
