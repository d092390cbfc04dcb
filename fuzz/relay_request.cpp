// What a client sends the relay before any upgrade: the HTTP parser with the server's header
// limit, then the route, the token and the identity headers, on a fixed clock so that seeds
// signed for that moment stay valid however long the run.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "fuzz/support.h"
#include "relay_server/request_check.h"

using namespace brindle;
using namespace brindle::relay;
using brindle::fuzz::require;
namespace http = boost::beast::http;

namespace {

// The moment fuzz/make_seeds.cpp signs its requests at.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'767'225'600)};

const ServerOptions& options() {
    static const ServerOptions o = [] {
        ServerOptions s;
        s.token = "fuzz-token-0123456789abcdefghijklmnop";
        return s;
    }();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options().limits.maxHeaderBytes));
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_done()) return 0;
    const Request request = parser.release();

    switch (routeOf(request, options().path)) {
    case Route::unknown:
    case Route::health: return 0;
    case Route::presence: (void)checkToken(request, options().token); return 0;
    case Route::tunnel: break;
    }
    auto checked = checkUpgrade(request, options(), kNow);
    if (checked) require(checked->role == "host" || checked->role == "controller");
    return 0;
}
