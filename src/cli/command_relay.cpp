// brindle-cli relay: the Internet relay this PC uses; brindle-cli online: which trusted hosts
// the relay has online.
#include "cli/commands.h"
#include "core/base/text.h"
#include "core/config/relay_address.h"
#include "cli/setup.h"

namespace brindle::cli {

namespace {

// The address as it may be shown: the access token is a secret and stays out of the terminal.
std::string shown(const std::string& address) {
    auto bare = config::relayConnectionURL(address);
    if (!bare) return address;
    // Says that a token exists without printing it, so the user can still tell the two kinds of
    // address apart.
    return *bare + (config::relayAccessToken(address).empty() ? "" : " (with an access token)");
}

}  // namespace

int runRelay(const CommonOptions& opts) {
    bool clear = false;
    std::vector<std::string> words;
    for (std::size_t i = 1; i < opts.rest.size(); ++i) {
        if (opts.rest[i] == "--clear") {
            clear = true;
        } else if (looksLikeOption(opts.rest[i])) {
            printError("unknown option " + opts.rest[i]);
            return 2;
        } else {
            words.push_back(opts.rest[i]);
        }
    }
    if ((clear && !words.empty()) || words.size() > 1) {
        printError("relay takes one address, or --clear");
        return 2;
    }
    auto local = openStore(opts);
    if (!local) return 1;
    if (clear || !words.empty()) {
        if (auto st = local->store->SetRelayURL(clear ? "" : words.front()); !st) {
            printError(st.error().message());
            return 1;
        }
    }
    std::string stored(trimSpace(local->store->Snapshot().RelayURL));
    printLine(stored.empty() ? "Internet relay: none (this PC works on the local network only)"
                             : "Internet relay: " + shown(stored));
    return 0;
}

// Lists the trusted hosts after one presence refresh; it starts an engine but no listener.
int runOnline(const CommonOptions& opts) {
    if (opts.rest.size() > 1) {
        printError("online takes no arguments");
        return 2;
    }
    auto e = startEngine(opts, frontend::MediaChoice::none, {});
    if (!e) return 1;
    // The outcome is kept rather than acted on at once, so the hosts are still listed when the
    // refresh fails; the error and exit status 1 follow at the end.
    Status refreshed = e->engine->RefreshPresenceNow();
    auto hosts = config::hostDevices(e->local.store->Snapshot().TrustedDevices);
    for (const auto& h : hosts) {
        // "Offline" is claimed only when presence is known. Without that knowledge a host not seen
        // online is shown as "Trusted", which says nothing about its reachability.
        std::string state = e->engine->DeviceIsOnline(h.ID) ? "Online" : e->engine->PresenceKnown() ? "Offline" : "Trusted";
        printLine(h.ID + "  " + state + "  " + h.Name);
    }
    if (hosts.empty()) printLine("No trusted hosts yet.");
    // Closing comes before the refresh result is examined, so both exits below leave a closed
    // engine.
    e->engine->Close();
    if (!refreshed) {
        printError("presence unknown: " + refreshed.error().message());
        return 1;
    }
    return 0;
}

}  // namespace brindle::cli
