#pragma once
// The host's banner on the main window: who is controlling this PC now, and a trusted
// controller waiting to be let in (when this PC asks first).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/main_layout.h"
#include "app/state/summaries.h"
#include "core/engine/events.h"

namespace brindle::app {

struct HostControl {
    std::uint64_t sessionsStarted = 0;  // sessions admitted so far: a new one brings a notice
    std::vector<engine::AdmissionAsked> asking;  // open questions, oldest first
};

// Takes in the host and admission events; the others change nothing.
void applyHostControl(HostControl& control, const engine::EngineEvent& event);

enum class BannerKind { none, asking, controlling };

struct Banner {
    BannerKind kind = BannerKind::none;
    std::string text;
    std::uint64_t request = 0;  // the question that Accept and Deny answer
    friend bool operator==(const Banner&, const Banner&) = default;
};

// A waiting controller comes first (its answer is due), then the session in progress.
Banner hostBanner(const HostControl& control, const HostView& host);

// Where the banner goes while shown: across the right pane at its foot, the address book
// ending S(12) above it.
Rect placeHostBanner(MainLayout& layout, Scale s);
inline constexpr int hostBannerHeight = 56;

std::string controllingText(std::string_view name);
std::string askingText(std::string_view name);

}  // namespace brindle::app
