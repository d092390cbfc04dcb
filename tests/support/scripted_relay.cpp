#include "support/scripted_relay.h"

#include "core/base/text.h"
#include "core/net/forwarding_stream.h"
#include "core/relayws/dial.h"

namespace brindle::testing {

using namespace std::chrono_literals;

namespace {

struct Request {
    std::string head;  // as it came, up to and with the blank line
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case names
};

std::optional<Request> readRequest(net::Stream& s) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > 64 * 1024) return std::nullopt;
        auto n = s.read(std::span(reinterpret_cast<std::uint8_t*>(&c), 1));
        if (!n) return std::nullopt;
        head += c;
    }
    Request r;
    r.head = head;
    auto eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    for (std::size_t at = eol + 2; at < head.size();) {
        auto next = head.find("\r\n", at);
        std::string h = head.substr(at, next - at);
        at = next + 2;
        auto colon = h.find(':');
        if (colon != std::string::npos) r.headers[asciiLower(h.substr(0, colon))] = std::string(trimSpace(h.substr(colon + 1)));
    }
    return r;
}

std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void answer(net::Stream& s, int status, const std::string& body, const std::vector<std::string>& extra = {}) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& h : extra) text += h + "\r\n";
    text += "\r\n" + body;
    (void)s.write(asBytes(text));
}

}  // namespace

std::string requestHeader(const std::string& request, std::string_view name) {
    for (std::string_view rest = request; !rest.empty();) {
        auto eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        auto colon = line.find(':');
        if (colon != std::string_view::npos && equalsIgnoreCase(line.substr(0, colon), name))
            return std::string(trimSpace(line.substr(colon + 1)));
        if (eol == std::string_view::npos) break;
        rest.remove_prefix(eol + 2);
    }
    return {};
}

std::string switchingProtocols(const std::string& request, const std::string& extra, const std::string& protocol,
                               const std::string& connection) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: " + connection +
           "\r\nSec-WebSocket-Accept: " + relayws::acceptValue(requestHeader(request, "Sec-WebSocket-Key")) +
           (protocol.empty() ? "" : "\r\nSec-WebSocket-Protocol: " + protocol) + "\r\n" + extra + "\r\n";
}

ScriptedRelay::ScriptedRelay(net::Network& network, Script script, int port, const std::string& host)
    : network_(network), script_(std::move(script)) {
    listener_ = network_.listen(host, port).value();
    port_ = listener_->port();
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedRelay::~ScriptedRelay() {
    kill();
    // The acceptor is joined first because it adds to `threads_`. The others are joined without
    // the lock, since they may need it to finish.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(mu_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

std::string ScriptedRelay::address() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/relay"; }

void ScriptedRelay::setScript(Script script) {
    std::lock_guard lk(mu_);
    script_ = std::move(script);
}

std::vector<std::string> ScriptedRelay::roles() {
    std::lock_guard lk(mu_);
    return roles_;
}

int ScriptedRelay::presenceQueries() {
    std::lock_guard lk(mu_);
    return presenceQueries_;
}

std::string ScriptedRelay::lastToken() {
    std::lock_guard lk(mu_);
    return lastToken_;
}

std::string ScriptedRelay::lastRequest() {
    std::lock_guard lk(mu_);
    return lastRequest_;
}

std::shared_ptr<net::Stream> ScriptedRelay::answeredStream(Clock::time_point deadline) {
    std::unique_lock lk(mu_);
    changed_.wait_until(lk, deadline, [&] { return answered_ != nullptr; });
    return answered_;
}

bool ScriptedRelay::waitRegistered(std::size_t count, Clock::time_point deadline) {
    // Counts hosts waiting now, not all that ever registered: a join takes its host out again.
    std::unique_lock lk(mu_);
    return changed_.wait_until(lk, deadline, [&] { return waiting_.size() >= count; });
}

void ScriptedRelay::kill() {
    std::vector<std::shared_ptr<net::Stream>> streams;
    {
        std::lock_guard lk(mu_);
        killed_ = true;
        streams.swap(streams_);
        waiting_.clear();
    }
    listener_->close();
    for (auto& s : streams) s->close();
    // Wakes controllers still waiting for a host, which would otherwise hold up the destructor's
    // joins for up to 20 seconds.
    changed_.notify_all();
}

void ScriptedRelay::acceptLoop() {
    for (;;) {
        auto conn = listener_->accept();
        if (!conn) return;
        auto raw = std::shared_ptr<net::Stream>(std::move(*conn));
        std::lock_guard lk(mu_);
        // Checked under the lock that kill() takes, so a stream is either listed in time for
        // kill() to close it or never served.
        if (killed_) return;
        streams_.push_back(raw);
        threads_.emplace_back([this, raw] { serve(raw); });
    }
}

void ScriptedRelay::serve(std::shared_ptr<net::Stream> raw) {
    Script script;
    {
        std::lock_guard lk(mu_);
        script = script_;
    }
    if (script.tls) {
        auto secured = script.tls->handshake(std::make_unique<net::ForwardingStream>(raw), Clock::now() + 20s);
        if (!secured) return raw->close();
        raw = std::shared_ptr<net::Stream>(std::move(*secured));
        std::lock_guard lk(mu_);
        streams_.push_back(raw);
    }
    auto request = readRequest(*raw);
    if (!request) return raw->close();
    {
        std::lock_guard lk(mu_);
        lastToken_ = request->headers.count("x-qel-relay-token") ? request->headers["x-qel-relay-token"] : "";
        lastRequest_ = request->head;
    }
    if (script.answer) {
        (void)raw->write(asBytes(script.answer(request->head)));
        {
            std::lock_guard lk(mu_);
            answered_ = raw;
        }
        changed_.notify_all();
        return;
    }
    if (request->target == "/api/presence") {
        std::string body = script.presenceBody;
        {
            std::lock_guard lk(mu_);
            ++presenceQueries_;
            if (body.empty()) {
                body = "{\"online\":[";
                bool first = true;
                for (auto& [id, _] : waiting_) {
                    body += (first ? "\"" : ",\"") + id + "\"";
                    first = false;
                }
                body += "]}";
            }
        }
        answer(*raw, script.presenceStatus, body, script.presenceHeaders);
        return raw->close();
    }
    const std::string role = request->headers["x-qel-role"];
    {
        std::lock_guard lk(mu_);
        roles_.push_back(role);
    }
    if (script.refuseStatus != 101) {
        answer(*raw, script.refuseStatus, script.refuseBody);
        return raw->close();
    }
    if (!raw->write(asBytes(switchingProtocols(request->head)))) return;
    auto conn = std::make_shared<relayws::Conn>(std::make_unique<net::ForwardingStream>(raw), Bytes{}, false,
                                                relayws::kDefaultMaxPayload);
    if (role == "host") {
        if (script.dropRegistrations) return conn->close();
        std::shared_ptr<relayws::Conn> older;
        {
            std::lock_guard lk(mu_);
            if (killed_) return conn->close();
            auto& slot = waiting_[request->headers["x-qel-device-id"]];
            older = std::exchange(slot, conn);
        }
        if (older) older->close();
        changed_.notify_all();
        return;
    }
    // A controller: wait for its host to be registered, as the PCs expect a relay to.
    const std::string target = request->headers["x-qel-target"];
    std::shared_ptr<relayws::Conn> host;
    {
        std::unique_lock lk(mu_);
        changed_.wait_for(lk, std::chrono::seconds(20), [&] {
            return killed_ || (script.joinAnyHost ? !waiting_.empty() : waiting_.contains(target));
        });
        if (killed_) return conn->close();
        auto it = script.joinAnyHost ? waiting_.begin() : waiting_.find(target);
        if (it == waiting_.end()) return conn->close();
        host = it->second;
        waiting_.erase(it);
    }
    changed_.notify_all();
    auto sendReady = [&](relayws::Conn& to) {
        const std::string& line = script.readyLine;
        const std::size_t split = std::min(script.splitReadyAt, line.size());
        if (split > 0 && split < line.size()) {
            (void)to.write(asBytes(line.substr(0, split)));
            return to.write(asBytes(line.substr(split)));
        }
        return to.write(asBytes(line));
    };
    (void)sendReady(*conn);
    if (!script.readyWithFirstBytes) (void)sendReady(*host);
    std::thread back([this, host, conn] { pump(host, conn, false, ""); });
    pump(conn, host, script.readyWithFirstBytes, script.readyLine);
    back.join();
}

void ScriptedRelay::pump(std::shared_ptr<relayws::Conn> from, std::shared_ptr<relayws::Conn> to, bool coalesceReady,
                         const std::string& ready) {
    Bytes buf(64 * 1024);
    bool first = true;
    for (;;) {
        auto n = from->read(buf);
        if (!n) break;
        Bytes chunk(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
        // Puts the ready line in front of the first chunk only, so the host gets both in a single
        // write.
        if (first && coalesceReady) chunk.insert(chunk.begin(), ready.begin(), ready.end());
        first = false;
        if (!to->write(chunk)) break;
    }
    from->close();
    to->close();
}

}  // namespace brindle::testing
