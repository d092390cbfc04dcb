#pragma once
// The LAN side of hosting: a TCP listener with this PC's TLS server settings, accepting until
// it is closed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/signal.h"
#include "core/config/local_identity.h"
#include "core/net/stream.h"
#include "core/net/tls.h"

namespace brindle::engine {

class LanListener {
public:
    // Binds every interface at `port`; when that fails, 127.0.0.1 at a port the system picks,
    // so the engine stays usable on this machine (the caller still names `port`). A non-empty
    // `bindHost` binds that address alone, without the fallback.
    // `protocols`: the TLS application protocols accepted, most preferred first.
    [[nodiscard]] static Result<std::shared_ptr<LanListener>> open(net::Network& network, const std::string& bindHost, int port,
                                                                   const config::LocalIdentity& identity,
                                                                   std::vector<std::string> protocols);

    int requestedPort() const { return requestedPort_; }
    int boundPort() const { return listener_->port(); }
    // The requested port was taken and the listener fell back to loopback: only programs on
    // this computer can reach it.
    bool localOnly() const { return localOnly_; }
    const std::shared_ptr<net::TlsServerContext>& tls() const { return tls_; }

    // Accepts connections and hands each to `onConnection` until accepting fails for good or
    // close() is called. Returns that error (Error::closed() after close()). Temporary
    // failures are retried after a short pause.
    Error acceptLoop(const std::function<void(std::unique_ptr<net::Stream>)>& onConnection);
    void close();
    bool isClosed() { return stopped_.isSet(); }

private:
    LanListener() = default;
    std::unique_ptr<net::Listener> listener_;
    std::shared_ptr<net::TlsServerContext> tls_;
    int requestedPort_ = 0;
    bool localOnly_ = false;
    OneShot stopped_;
};

}  // namespace brindle::engine
