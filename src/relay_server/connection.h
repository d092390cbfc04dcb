#pragma once
// One accepted connection until it is answered or upgraded: the TLS handshake when serving
// TLS, the request within the request timeout, the checks, then a refusal, the presence list,
// or the upgrade and the hand-over to the switchboard. Thread: the socket's strand.
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "relay_server/relay_state.h"

namespace brindle::relay {

// `socket` was accepted on a strand of its own; it is served with the token and TLS settings
// current now (plain ws and http when there is no certificate).
void serveConnection(boost::asio::ip::tcp::socket socket, const std::shared_ptr<RelayState>& state);

// "192.0.2.1:443" or "[2001:db8::1]:443"; IPv4-mapped IPv6 addresses as IPv4.
std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace brindle::relay
