#include "app/state/host_control.h"

#include <algorithm>

namespace brindle::app {

void applyHostControl(HostControl& c, const engine::EngineEvent& event) {
    if (const auto* h = std::get_if<engine::HostEvent>(&event)) {
        if (h->kind == engine::HostEventKind::sessionStarted) ++c.sessionsStarted;
    } else if (const auto* asked = std::get_if<engine::AdmissionAsked>(&event)) {
        c.asking.push_back(*asked);
    } else if (const auto* settled = std::get_if<engine::AdmissionSettled>(&event)) {
        std::erase_if(c.asking, [&](const engine::AdmissionAsked& a) { return a.request == settled->request; });
    }
}

Banner hostBanner(const HostControl& c, const HostView& host) {
    if (!c.asking.empty()) return {BannerKind::asking, askingText(c.asking.front().peerName), c.asking.front().request};
    if (host.sessions > 0 && !host.sessionPeer.empty()) return {BannerKind::controlling, controllingText(host.sessionPeer), 0};
    return {};
}

Rect placeHostBanner(MainLayout& l, Scale s) {
    const Rect banner = makeRect(l.remoteHeading.left, l.addressBook.bottom - s(hostBannerHeight),
                                 l.remoteHeading.right, l.addressBook.bottom);
    l.addressBook.bottom = std::max(l.addressBook.top, banner.top - s(12));
    return banner;
}

std::string controllingText(std::string_view name) { return std::string(name) + " is controlling this PC"; }

std::string askingText(std::string_view name) { return std::string(name) + " wants to control this PC"; }

}  // namespace brindle::app
