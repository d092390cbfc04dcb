#pragma once
// The configuration file kept safe when several processes share its folder: each save goes to
// a file of its own, is flushed to disk and renamed over the old one, and the folder is
// flushed; changes are serialised with a lock file (flock on Linux, LockFileEx on Windows).
#include <memory>

#include "core/config/config_file.h"

namespace brindle::platform {

std::unique_ptr<config::ConfigFiles> makeConfigFiles();

}  // namespace brindle::platform
