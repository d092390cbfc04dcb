/*
 * Chooses the sentence shown for a failed connection attempt. failureWording switches on the kind
 * of failure first and looks at the cause only for direct and relay connections; networkWording
 * has the sentences for the direct ones. Kinds without a sentence of their own return the engine's
 * text unchanged. withElapsed stands apart and adds the running time to a status.
 */
#include "app/state/client_text.h"

#include "core/net/host_port.h"

namespace brindle::app {

using engine::ClientFailure;

namespace {

// The host part of "host:port", for a name that did not resolve.
std::string hostOf(const std::string& target) {
    // "office:56321" gives "office". If the split fails or the host part is empty, the whole
    // target is used, so the sentence still shows what was tried.
    auto parts = net::splitHostPort(target);
    return parts && !parts->first.empty() ? parts->first : target;
}

std::string networkWording(ErrorCode cause, const std::string& target) {
    switch (cause) {
        case ErrorCode::refused:
            return "No PC accepts connections at " + target + ". Is it listening?";
        case ErrorCode::unreachable:
            return "Cannot reach " + target + ". Is it on this network?";
        case ErrorCode::timeout:
            return target + " did not answer in time. Is the PC on?";
        case ErrorCode::nameNotFound:
            return "No computer named " + hostOf(target) + " was found. Try its IP address.";
        case ErrorCode::badAddress:
            return target + " has no valid port. Use an address such as 192.168.1.20:56321.";
        default:
            return "Could not connect to " + target + ".";
    }
}

}  // namespace

// An unreachable host never shows engineText, because networkWording has a general sentence for
// causes it doesn't list.
std::string failureWording(const FailureFacts& f) {
    switch (f.failure) {
        case ClientFailure::unreachable:
            return networkWording(f.cause, f.target);
        case ClientFailure::relay:
            // These four causes share one sentence, as each means the relay itself was not
            // reached. It leaves out the target, which is the PC wanted and not the relay.
            switch (f.cause) {
                case ErrorCode::refused:
                case ErrorCode::unreachable:
                case ErrorCode::timeout:
                case ErrorCode::nameNotFound:
                    return "Cannot reach the Internet relay. Check its address in Settings.";
                default:
                    return f.engineText;
            }
        case ClientFailure::pairingCodeNeeded:
            return "That PC does not know this one yet. Enter its one-time password.";
        case ClientFailure::notTrusted:
            return "That PC refused this one. Enter the one-time password it shows now.";
        case ClientFailure::pairingLocked:
            // The host locks for this long after the fifth wrong code; a lock found already
            // running has less left, so trying after it always works.
            return "Too many wrong one-time passwords. Try again in " + std::to_string(pairingLockMinutes) +
                   " minutes.";
        default:
            return f.engineText;
    }
}

// Seconds are not turned into minutes: 75 reads "75 s".
std::string withElapsed(const std::string& status, std::chrono::seconds elapsed) {
    return status + "  ·  " + std::to_string(elapsed.count()) + " s";
}

}  // namespace brindle::app
