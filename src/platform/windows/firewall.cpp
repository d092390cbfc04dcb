// The inbound Windows Firewall rule for the LAN port, through netsh.
#include "platform/firewall.h"

#include <string>

#include "platform/windows/command.h"
#include "platform/windows/system_tools.h"

namespace brindle::platform {

void win::ensureLANFirewallRuleWith(int port, const CommandRunner& run) {
    if (port < 1 || port > 65535) return;
    const std::wstring p = std::to_wstring(port);
    const std::wstring name = L"name=Corvanel Brindle LAN " + p;
    // The delete first, so that a port never has two rules; both results are ignored.
    (void)run(L"netsh.exe", {L"advfirewall", L"firewall", L"delete", L"rule", name});
    (void)run(L"netsh.exe", {L"advfirewall", L"firewall", L"add", L"rule", name, L"dir=in", L"action=allow",
                             L"protocol=TCP", L"localport=" + p, L"profile=any", L"enable=yes",
                             L"description=Allow LAN remote-support listening on TCP " + p});
}

void ensureLANFirewallRule(int port) { win::ensureLANFirewallRuleWith(port, win::runSystemCommand); }

}  // namespace brindle::platform
