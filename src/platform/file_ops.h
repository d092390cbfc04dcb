#pragma once
// This OS's no-overwrite rename and flush for received files.
#include <memory>

#include "core/files/file_ops.h"

namespace brindle::platform {

std::shared_ptr<files::FileOps> systemFileOps();

}  // namespace brindle::platform
