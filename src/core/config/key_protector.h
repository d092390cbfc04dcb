#pragma once
// Wraps the private key for the current user account; the platform supplies the mechanism.
// Unprotecting what was protected by the same account gives the same bytes back; any other
// account or machine fails.
#include "core/base/bytes.h"
#include "core/base/error.h"

namespace brindle::config {

class KeyProtector {
public:
    virtual ~KeyProtector() = default;
    [[nodiscard]] virtual Result<Bytes> protect(ByteView data) const = 0;
    virtual Result<Bytes> unprotect(ByteView data) const = 0;
};

}  // namespace brindle::config
