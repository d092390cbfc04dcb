#pragma once
// A relay for tests, on any Network, that behaves as told: it joins a controller with the
// host registered under the target it names and copies bytes between them, or refuses,
// drops, sends a wrong ready line, or joins the wrong device. It answers the presence query
// with the IDs registered and waiting. It checks nothing of the identity headers beyond
// reading the role, device ID and target from them. For tests of the upgrade itself it can
// instead answer each request with a text of the test's own and leave the connection to it.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/net/stream.h"
#include "core/net/tls.h"
#include "core/relayws/conn.h"

namespace brindle::testing {

// What a scripted relay does.
struct RelayScript {
    // A status other than 101 refuses every upgrade with it and `refuseBody`.
    int refuseStatus = 101;
    std::string refuseBody{};
    // What the relay sends as its ready line (the real one unless told otherwise).
    std::string readyLine = "QEL-RELAY-READY-V1\n";
    // The ready line in two frames, split after this many bytes (0: one frame).
    std::size_t splitReadyAt = 0;
    // The host's ready line goes out only with the controller's first bytes, in one frame.
    bool readyWithFirstBytes = false;
    // Joins a controller with the first waiting host whatever it named.
    bool joinAnyHost = false;
    // Closes a host's registration right after the upgrade.
    bool dropRegistrations = false;
    // The presence answer: status and body; body empty means the registered IDs.
    int presenceStatus = 200;
    std::string presenceBody{};
    std::vector<std::string> presenceHeaders{};  // extra "Name: value" lines
    // Set: every request is answered with answer(request head) as it stands, and the connection
    // is left open for the test (answeredStream()); nothing else of the script applies.
    std::function<std::string(const std::string& request)> answer{};
    // Set: connections speak TLS with this context before the request.
    std::shared_ptr<net::TlsServerContext> tls{};
};

// The value of header `name` (any letter case) in a request head, trimmed; empty when absent.
std::string requestHeader(const std::string& request, std::string_view name);
// A 101 answer to `request` with its accept value, the subprotocol (none when empty), the
// Connection header given, and `extra` header lines ("Name: value\r\n" each) at the end.
std::string switchingProtocols(const std::string& request, const std::string& extra = {},
                               const std::string& protocol = "qel-relay-v1", const std::string& connection = "Upgrade");

class ScriptedRelay {
public:
    using Script = RelayScript;

    // Listens on `host` at `port` (0: any free one).
    ScriptedRelay(net::Network& network, Script script = {}, int port = 0, const std::string& host = "127.0.0.1");
    ~ScriptedRelay();
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;

    int port() const { return port_; }
    // "ws://127.0.0.1:PORT/relay"
    std::string address() const;
    void setScript(Script script);

    // Requests seen: each upgrade's role ("host"/"controller") in order; presence queries.
    std::vector<std::string> roles();
    int presenceQueries();
    // The token header of the last request ("" when none); the last request head as it came.
    std::string lastToken();
    std::string lastRequest();
    // With Script::answer: the connection of the last answered request, once there is one
    // (nullptr at the deadline).
    std::shared_ptr<net::Stream> answeredStream(Clock::time_point deadline);
    // True once `count` hosts wait; false at the deadline.
    bool waitRegistered(std::size_t count, Clock::time_point deadline);
    // Closes every connection and stops listening: the relay is gone.
    void kill();

private:
    struct Tunnel;
    void acceptLoop();
    void serve(std::shared_ptr<net::Stream> raw);
    void pump(std::shared_ptr<relayws::Conn> from, std::shared_ptr<relayws::Conn> to, bool coalesceReady,
              const std::string& ready);

    net::Network& network_;
    std::unique_ptr<net::Listener> listener_;
    int port_ = 0;
    std::thread acceptor_;

    std::mutex mu_;
    std::condition_variable changed_;
    Script script_;
    std::map<std::string, std::shared_ptr<relayws::Conn>> waiting_;  // host ID → its tunnel
    std::vector<std::shared_ptr<net::Stream>> streams_;               // everything, for kill()
    std::vector<std::thread> threads_;
    std::vector<std::string> roles_;
    std::string lastToken_;
    std::string lastRequest_;
    std::shared_ptr<net::Stream> answered_;
    int presenceQueries_ = 0;
    bool killed_ = false;
};

}  // namespace brindle::testing
