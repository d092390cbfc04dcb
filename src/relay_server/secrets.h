#pragma once
// What SIGHUP may change while the relay runs: the access token (when it comes from
// --token-file) and the TLS certificate and key. Loaded whole at start and on each reload, so
// a reload that fails changes nothing. Connections take a snapshot when they are accepted:
// a reload never touches a connection already open.
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "core/base/error.h"
#include "relay_server/options.h"

namespace brindle::relay {

struct Secrets {
    std::string token;                                  // empty: no token asked for
    std::shared_ptr<boost::asio::ssl::context> tls;     // null: plain ws and http
};

// The token of --token, or the first line of --token-file; and the TLS context of --cert and
// --key. Errors give the file and the system's reason ("is empty", "is a folder",
// "Permission denied").
[[nodiscard]] Result<Secrets> loadSecrets(const ServerOptions& options);
[[nodiscard]] Result<std::string> readTokenFile(const std::string& file);

// The current secrets, replaced whole. Thread-safe.
class SecretStore {
public:
    explicit SecretStore(Secrets initial) : current_(std::make_shared<const Secrets>(std::move(initial))) {}

    std::shared_ptr<const Secrets> current() const {
        std::lock_guard lock(mu_);
        return current_;
    }
    void replace(Secrets next) {
        auto fresh = std::make_shared<const Secrets>(std::move(next));
        std::lock_guard lock(mu_);
        current_ = std::move(fresh);
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const Secrets> current_;
};

// "ws, no token" / "wss, token required": what the start and reload lines tell.
std::string secretsSummary(const Secrets& secrets);

}  // namespace brindle::relay
