#pragma once
// The commands of brindle-cli; each returns the process's exit status.
#include "cli/args.h"

namespace brindle::cli {

int runId(const CommonOptions& opts);
int runHost(const CommonOptions& opts);
int runConnect(const CommonOptions& opts);
int runRelay(const CommonOptions& opts);
int runOnline(const CommonOptions& opts);
int runTrusted(const CommonOptions& opts);

}  // namespace brindle::cli
