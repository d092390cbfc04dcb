// brindle-cli id: this PC's identity and where its configuration lives.
#include "cli/commands.h"
#include "core/identity/identity.h"
#include "cli/setup.h"

namespace brindle::cli {

int runId(const CommonOptions& opts) {
    // rest[0] is the command word itself, so a size of 1 means no arguments.
    if (opts.rest.size() > 1) {
        printError("id takes no arguments");
        return 2;
    }
    auto local = openStore(opts);
    if (!local) return 1;
    config::AppConfig cfg = local->store->Snapshot();
    // The identity is read from the store separately from the settings snapshot, because the
    // certificate is taken from here.
    config::LocalIdentity id = local->store->Identity();
    printLine("Device ID: " + cfg.DeviceID);
    printLine("Device name: " + cfg.DeviceName);
    // Only the first certificate of the chain is fingerprinted, and front() requires that the
    // chain is not empty.
    printLine("Certificate fingerprint: " + identity::fingerprintDER(id.certificate.chain.front()));
    printLine("Configuration: " + local->store->Path().string());
    return 0;
}

}  // namespace brindle::cli
