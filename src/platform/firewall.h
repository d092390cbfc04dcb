#pragma once
// Letting LAN controllers reach the listening port: an inbound Windows Firewall rule through
// netsh; nothing on Linux, where no firewall manager is assumed.
namespace brindle::platform {

// Replaces the rule for `port`; ports outside 1..65535 are ignored, failures are silent.
// Blocks while the rule is written.
void ensureLANFirewallRule(int port);

}  // namespace brindle::platform
