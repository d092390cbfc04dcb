/*
 * Turns a question to the user into a blocking call. ask files a numbered question under mu_,
 * reports it and sleeps, while answer or withdraw settles it from another thread. Both reports go
 * out with mu_ released.
 */
#include "core/engine/admission_desk.h"

#include <vector>

namespace brindle::engine {

bool AdmissionDesk::settle(Question& q, AdmissionOutcome outcome) {
    // The first word wins; the caller holds mu_, so the outcome is written before it is seen.
    if (q.settled.isSet()) return false;
    q.outcome = outcome;
    q.settled.set();
    return true;
}

AdmissionOutcome AdmissionDesk::ask(const std::string& peerID, const std::string& peerName,
                                    Clock::time_point deadline, OneShot& abandon) {
    auto q = std::make_shared<Question>();
    q->peerID = peerID;
    std::uint64_t request;
    {
        std::lock_guard lk(mu_);
        request = next_++;
        open_[request] = q;
    }
    reporter_.event(AdmissionAsked{request, peerID, peerName, deadline});
    const bool abandoned = waitAny({&q->settled, &abandon}, deadline) == 1;
    AdmissionOutcome outcome;
    {
        // An answer may land between the end of the wait and this lock. settle then refuses the
        // timeout, and the outcome read below is that answer.
        std::lock_guard lk(mu_);
        (void)settle(*q, abandoned ? AdmissionOutcome::withdrawn : AdmissionOutcome::timedOut);
        outcome = q->outcome;
        open_.erase(request);
    }
    reporter_.event(AdmissionSettled{request, outcome});
    return outcome;
}

bool AdmissionDesk::answer(std::uint64_t request, bool accept) {
    std::lock_guard lk(mu_);
    auto it = open_.find(request);
    // ask erases its question when it ends, so a late number finds nothing and gives false, as a
    // second answer does.
    return it != open_.end() &&
           settle(*it->second, accept ? AdmissionOutcome::accepted : AdmissionOutcome::denied);
}

void AdmissionDesk::withdraw(std::string_view peerID) {
    std::lock_guard lk(mu_);
    for (auto& [_, q] : open_)
        if (peerID.empty() || q->peerID == peerID) (void)settle(*q, AdmissionOutcome::withdrawn);
}

}  // namespace brindle::engine
