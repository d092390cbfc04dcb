#include "core/engine/lan_listener.h"

#include "core/identity/identity.h"

namespace brindle::engine {

namespace {
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
}

Result<std::shared_ptr<LanListener>> LanListener::open(net::Network& network, const std::string& bindHost, int port,
                                                        const config::LocalIdentity& identity,
                                                        std::vector<std::string> protocols) {
    auto tls = net::TlsServerContext::create({identity.certificate.chain, identity.privateKey, std::move(protocols)});
    if (!tls) return fail(tls.error());
    auto listener = network.listen(bindHost, port);
    // On every interface, a taken port falls back to one of loopback's; an address the user
    // named is kept or the start fails, so a server is never left listening where unasked.
    bool fellBack = false;
    if (!listener && bindHost.empty()) {
        listener = network.listen("127.0.0.1", 0);
        fellBack = true;
    }
    if (!listener) return fail(listener.error());
    std::shared_ptr<LanListener> l(new LanListener());
    l->listener_ = std::move(*listener);
    l->tls_ = std::move(*tls);
    l->requestedPort_ = port;
    l->localOnly_ = fellBack;
    return l;
}

Error LanListener::acceptLoop(const std::function<void(std::unique_ptr<net::Stream>)>& onConnection) {
    for (;;) {
        auto conn = listener_->accept();
        if (conn) {
            onConnection(std::move(*conn));
            continue;
        }
        if (stopped_.isSet()) return Error::closed();
        if (conn.error().code() != ErrorCode::temporary) return conn.error();
        // Out of descriptors or an aborted connection: wait a moment and go on.
        if (waitAny({&stopped_}, Clock::now() + kAcceptRetryPause) == 0) return Error::closed();
    }
}

void LanListener::close() {
    stopped_.set();
    listener_->close();
}

}  // namespace brindle::engine
