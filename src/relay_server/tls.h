#pragma once
// The relay's TLS server settings from a PEM certificate chain and private key, loaded at start
// and on each reload; a context is then shared read-only by the connections accepted with it.
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "core/base/error.h"

namespace brindle::relay {

// TLS 1.2 or newer; no client certificate asked for. The key may be Ed25519, RSA or EC.
[[nodiscard]] Result<std::shared_ptr<boost::asio::ssl::context>> loadServerTls(const std::string& certFile,
                                                                                const std::string& keyFile);

}  // namespace brindle::relay
