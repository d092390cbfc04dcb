/*
 * Opens a client connection to a relay. DialContext() parses the address, dials, adds TLS when the
 * scheme asks for it, sends the upgrade request and checks the answer before it hands the stream
 * to a Conn. ResponseReader reads the answer and may take in more than the headers; those extra
 * bytes must go to the Conn, or the first frames would be lost. One deadline spans all the steps,
 * and a cancel works by closing the raw stream beneath them. Both are lifted once the upgrade has
 * succeeded.
 */
#include "core/relayws/dial.h"

#include <algorithm>
#include <charconv>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/net/forwarding_stream.h"
#include "core/net/tls.h"
#include "core/relayws/url.h"

namespace brindle::relayws {

namespace {

constexpr std::size_t kReaderBuffer = 4096;
constexpr std::string_view kUserAgent = "Corvanel-Brindle";

// The parsed head of the answer; code holds the first three digits of status.
struct Response {
    int code = 0;
    std::string status;  // "403 Forbidden"
    Headers headers;     // canonical names
};

// Reads the status line and headers through a 4096-byte buffer; what follows them stays in
// `rest` for the WebSocket frames (or the error body).
class ResponseReader {
public:
    explicit ResponseReader(net::Stream& s) : s_(s) {}

    Result<Response> readHead() {
        std::size_t end;
        for (;;) {
            end = data_.find("\r\n\r\n");
            if (end != std::string::npos) break;
            // Tested before each further read, so the buffer can pass the limit by less than one
            // read. The terminator may turn up in that excess, which is why its position is tested
            // again after the loop.
            if (data_.size() > kMaxResponseHeaderBytes) return fail("the response headers are too long");
            if (auto st = more(); !st) return fail(st.error());
        }
        if (end + 4 > kMaxResponseHeaderBytes) return fail("the response headers are too long");
        std::string_view head(data_.data(), end);
        Response r;
        std::size_t lineEnd = head.find("\r\n");
        std::string_view statusLine = head.substr(0, lineEnd);
        if (!statusLine.starts_with("HTTP/1.")) return fail("malformed HTTP response \"" + std::string(statusLine) + "\"");
        auto sp = statusLine.find(' ');
        if (sp == std::string_view::npos) return fail("malformed HTTP response \"" + std::string(statusLine) + "\"");
        // "HTTP/1.1 403 Forbidden" leaves "403 Forbidden" as the status and 403 as the code.
        r.status = std::string(trimSpace(statusLine.substr(sp + 1)));
        auto [p, ec] = std::from_chars(r.status.data(), r.status.data() + std::min<std::size_t>(3, r.status.size()), r.code);
        // Exactly three digits must have been read: "99 X" stops after two characters and is
        // refused.
        if (ec != std::errc() || p != r.status.data() + 3 || r.code < 100 || r.code > 999)
            return fail("malformed HTTP status code \"" + r.status + "\"");
        // An answer with a status line alone has no line break before the terminator, so there are
        // no headers to walk.
        std::size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
            std::size_t next = head.find("\r\n", at);
            std::string_view line = head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
            at = next == std::string_view::npos ? head.size() : next + 2;
            if (line.empty()) continue;
            // A line that starts with a blank would continue the header above it; such folded
            // headers are refused rather than joined.
            if (line.front() == ' ' || line.front() == '\t') return fail("malformed MIME header line: " + std::string(line));
            auto colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) return fail("malformed MIME header line: " + std::string(line));
            // A repeated header adds to its list of values, in the order of arrival.
            r.headers[canonicalHeaderName(line.substr(0, colon))].emplace_back(trimSpace(line.substr(colon + 1)));
        }
        // Must come last, because head and the views cut from it point into data_. What remains is
        // the start of the body or of the first frame.
        data_.erase(0, end + 4);
        return r;
    }

    // Up to `limit` bytes of the body; read errors end it quietly.
    std::string readBody(const Response& r, std::size_t limit) {
        std::string body;
        auto length = r.headers.find("Content-Length");
        auto encoding = r.headers.find("Transfer-Encoding");
        if (encoding != r.headers.end() && !encoding->second.empty() &&
            equalsIgnoreCase(trimSpace(encoding->second.front()), "chunked")) {
            // Each round takes one chunk: a size line in hexadecimal, the data, then a line break.
            // A broken connection returns what has been gathered so far.
            while (body.size() < limit) {
                std::size_t eol;
                while ((eol = data_.find("\r\n")) == std::string::npos)
                    if (!more()) return body;
                std::size_t size = 0;
                // Parsing stops at the first character that is not a hex digit, so "1a;x=1" gives
                // 26 and the extension is ignored.
                auto [p, ec] = std::from_chars(data_.data(), data_.data() + eol, size, 16);
                if (ec != std::errc() || size == 0) return body;
                data_.erase(0, eol + 2);
                const std::size_t want = std::min(size, limit - body.size());
                while (data_.size() < want)
                    if (!more()) return body + data_;
                body += data_.substr(0, want);
                // The limit fell inside this chunk, so the rest of it is left unread.
                if (want < size) return body;
                data_.erase(0, want);
                while (data_.size() < 2)
                    if (!more()) return body;
                data_.erase(0, 2);
            }
            return body;
        }
        // Without a readable Content-Length the body runs until the limit or the end of the
        // stream.
        std::size_t want = limit;
        if (length != r.headers.end() && !length->second.empty()) {
            std::size_t n = 0;
            const std::string& v = length->second.front();
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec == std::errc()) want = std::min(n, limit);
        }
        while (data_.size() < want)
            if (!more()) break;
        return data_.substr(0, std::min(want, data_.size()));
    }

    Bytes rest() { return Bytes(data_.begin(), data_.end()); }

private:
    // Appends the result of one read to data_; callers loop until they have what they need.
    Status more() {
        char buf[kReaderBuffer];
        auto n = s_.read(std::span(reinterpret_cast<std::uint8_t*>(buf), sizeof buf));
        if (!n) return fail(n.error());
        data_.append(buf, *n);
        return ok();
    }
    net::Stream& s_;
    std::string data_;
};

// A missing header reads as an empty string, which matches neither the accept value nor the
// subprotocol, so the handshake check fails as it should.
std::string firstValue(const Headers& h, std::string_view name) {
    auto it = h.find(canonicalHeaderName(name));
    return it == h.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace

std::string acceptValue(std::string_view key) {
    std::string text(key);
    text.append(kAcceptGUID);
    auto digest = crypto::sha1(asBytes(text));
    return base64Encode(digest);
}

bool hasToken(const Headers& headers, std::string_view name, std::string_view token) {
    auto it = headers.find(canonicalHeaderName(name));
    if (it == headers.end()) return false;
    for (const auto& value : it->second) {
        std::string_view rest = value;
        while (true) {
            // Given "keep-alive, Upgrade", the first round compares "keep-alive" and the second
            // "Upgrade". Without a comma, substr takes the whole remainder and the loop ends after
            // it.
            auto comma = rest.find(',');
            if (equalsIgnoreCase(trimSpace(rest.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

Result<std::unique_ptr<Conn>> DialContext(net::Network& network, std::string_view url, const DialOptions& options) {
    auto endpoint = parseRelayEndpoint(url);
    if (!endpoint) return fail(endpoint.error());
    const auto timeout = options.handshakeTimeout > Clock::duration::zero() ? options.handshakeTimeout
                                                                            : kDefaultHandshakeTimeout;
    // Fixed once, so a slow connect leaves less time for TLS and the upgrade.
    const auto deadline = Clock::now() + timeout;

    auto dialled = network.dial(endpoint->dialAddress(), deadline, options.cancel);
    if (!dialled) return fail(dialled.error().prefixed("could not reach relay server: "));
    // Shared between the cancel callback and the stream built on top, so the callback can still
    // close it after stream has been moved into the TLS layer.
    auto raw = std::shared_ptr<net::Stream>(std::move(*dialled));
    raw->setNoDelay(true);
    // A cancel from now on closes the stream, which ends whatever step is waiting on it.
    OneShot::Subscription onCancel;
    if (options.cancel) onCancel = options.cancel->subscribe([raw] { raw->close(); });
    auto canceled = [&] { return options.cancel && options.cancel->isSet(); };

    std::unique_ptr<net::Stream> stream = std::make_unique<net::ForwardingStream>(raw);
    if (endpoint->secure) {
        net::TlsClientConfig tls;
        tls.serverName = endpoint->host;
        tls.verifyChain = true;
        tls.trustedRootsFile = options.trustedRootsFile;
        tls.allowTls12 = true;
        auto secured = net::tlsClient(std::move(stream), tls, deadline);
        if (!secured) {
            // stream was moved into the TLS call, so the connection is closed through raw.
            raw->close();
            if (canceled()) return fail("relay TLS handshake failed: operation was canceled", ErrorCode::closed);
            return fail(secured.error().prefixed("relay TLS handshake failed: "));
        }
        stream = std::move(*secured);
    }
    // Common exit for the steps after TLS. A cancel shows up as an ordinary read or write error,
    // so the flag is consulted to give the error its closed code.
    auto closeAndFail = [&](Error e) -> Result<std::unique_ptr<Conn>> {
        stream->close();
        if (canceled()) return fail(e.message(), ErrorCode::closed);
        return fail(std::move(e));
    };

    // A fresh key for each attempt ties the relay's accept value to this request.
    auto keyBytes = crypto::randomBytes(16);
    if (!keyBytes) return closeAndFail(keyBytes.error());
    const std::string key = base64Encode(*keyBytes);

    Headers headers;
    for (const auto& [name, values] : options.headers) {
        // A line break inside a name or value would end the header early and let the remainder
        // pass as further lines of the request.
        for (const auto& v : values)
            if ((name + v).find_first_of("\r\n") != std::string::npos) return closeAndFail(Error("invalid relay header"));
        auto& slot = headers[canonicalHeaderName(name)];
        slot.insert(slot.end(), values.begin(), values.end());
    }
    // Assigned after the caller's headers, so these replace any the caller gave under the same
    // names. The keys must be spelled in canonical form for that to work.
    headers["Upgrade"] = {"websocket"};
    headers["Connection"] = {"Upgrade"};
    headers["Sec-Websocket-Key"] = {key};
    headers["Sec-Websocket-Version"] = {"13"};
    headers["Sec-Websocket-Protocol"] = {std::string(kSubprotocol)};

    std::string request = "GET " + endpoint->target() + " HTTP/1.1\r\nHost: " + endpoint->hostHeader +
                          "\r\nUser-Agent: " + std::string(kUserAgent) + "\r\n";
    // std::map keeps the names in ascending order.
    for (const auto& [name, values] : headers)
        for (const auto& v : values) request += name + ": " + v + "\r\n";
    request += "\r\n";
    stream->setReadDeadline(deadline);
    stream->setWriteDeadline(deadline);
    if (auto st = stream->write(asBytes(request)); !st) return closeAndFail(st.error());

    ResponseReader reader(*stream);
    auto response = reader.readHead();
    if (!response) return closeAndFail(response.error().prefixed("invalid relay handshake response: "));
    if (response->code != 101) {
        // Shown to the user in a status line: the relay's words, made printable.
        std::string body(trimSpace(printableText(reader.readBody(*response, kMaxErrorBody), 200)));
        std::string message = "relay handshake failed: " + response->status;
        if (!body.empty()) message += ": " + body;
        return closeAndFail(Error(message));
    }
    // All four answers must hold: both upgrade headers, the accept value computed from our key,
    // and our subprotocol. Status 101 alone does not show that the relay understood the request.
    if (!hasToken(response->headers, "Upgrade", "websocket") || !hasToken(response->headers, "Connection", "upgrade") ||
        firstValue(response->headers, "Sec-WebSocket-Accept") != acceptValue(key) ||
        firstValue(response->headers, "Sec-WebSocket-Protocol") != kSubprotocol)
        return closeAndFail(Error("relay did not complete a valid WebSocket upgrade"));
    // The handshake deadline would otherwise cut off the established connection.
    stream->setReadDeadline(std::nullopt);
    stream->setWriteDeadline(std::nullopt);
    // From here a cancel no longer closes the stream; the Conn decides its lifetime.
    onCancel.reset();
    // rest() copies the bytes read past the headers, which the Conn consumes before it reads from
    // the stream.
    return std::make_unique<Conn>(std::move(stream), reader.rest(), true, options.maxPayload);
}

}  // namespace brindle::relayws
