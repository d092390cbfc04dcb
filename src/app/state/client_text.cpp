#include "app/state/client_text.h"

#include "core/net/host_port.h"

namespace brindle::app {

using engine::ClientFailure;

namespace {

// The host part of "host:port", for a name that did not resolve.
std::string hostOf(const std::string& target) {
    auto parts = net::splitHostPort(target);
    return parts && !parts->first.empty() ? parts->first : target;
}

std::string networkWording(ErrorCode cause, const std::string& target) {
    switch (cause) {
        case ErrorCode::refused:
            return "No PC is accepting connections at " + target +
                   ". Check the address and that connections are on there.";
        case ErrorCode::unreachable:
            return "Cannot reach " + target + ". Check that both PCs are on the network.";
        case ErrorCode::timeout:
            return target + " did not answer in time. Check the address and that the PC is on.";
        case ErrorCode::nameNotFound:
            return "No computer named " + hostOf(target) + " was found. Check the name or use its IP address.";
        case ErrorCode::badAddress:
            return "The address " + target + " has no valid port. Use an address such as 192.168.1.20:56321.";
        default:
            return "Could not connect to " + target + ".";
    }
}

}  // namespace

std::string failureWording(const FailureFacts& f) {
    switch (f.failure) {
        case ClientFailure::unreachable:
            return networkWording(f.cause, f.target);
        case ClientFailure::relay:
            switch (f.cause) {
                case ErrorCode::refused:
                case ErrorCode::unreachable:
                case ErrorCode::timeout:
                case ErrorCode::nameNotFound:
                    return "Cannot reach the Internet relay. Check its address in Settings and this PC's connection.";
                default:
                    return f.engineText;
            }
        case ClientFailure::pairingCodeNeeded:
            return "That PC does not know this one yet. Enter the one-time password shown on it.";
        case ClientFailure::notTrusted:
            return "That PC did not accept this PC. Enter the one-time password it shows now.";
        case ClientFailure::pairingLocked:
            // The host locks for this long after the fifth wrong code; a lock found already
            // running has less left.
            return "Too many wrong one-time passwords were tried on that PC. It accepts none for up to " +
                   std::to_string(pairingLockMinutes) + " minutes; then enter the one it shows.";
        default:
            return f.engineText;
    }
}

std::string withElapsed(const std::string& status, std::chrono::seconds elapsed) {
    return status + "  ·  " + std::to_string(elapsed.count()) + " s";
}

}  // namespace brindle::app
