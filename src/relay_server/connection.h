#pragma once
// One accepted connection until it is answered or upgraded: the TLS handshake when serving
// TLS, the request within the request timeout, the checks, then a refusal, the presence list,
// or the upgrade and the hand-over to the switchboard. Thread: the socket's strand.
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "relay_server/relay_state.h"

namespace brindle::relay {

// `socket` was accepted on a strand of its own; `tls` is null for plain ws and http.
void serveConnection(boost::asio::ip::tcp::socket socket, const std::shared_ptr<RelayState>& state,
                     const std::shared_ptr<boost::asio::ssl::context>& tls);

// "192.0.2.1:443" or "[2001:db8::1]:443"; IPv4-mapped IPv6 addresses as IPv4.
std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace brindle::relay
