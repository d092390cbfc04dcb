// The host's banner and the trusted-PC rows, from events and configuration alone.
#include <gtest/gtest.h>

#include "app/state/host_control.h"
#include "app/state/trusted_pcs.h"

namespace brindle::app {
namespace {

using engine::HostEvent;
using engine::HostEventKind;

// Every event built here has listening set, so results differ only by kind, session count and peer
// name.
HostEvent hostEvent(HostEventKind kind, int sessions, std::string peer) {
    HostEvent e;
    e.kind = kind;
    e.sessions = sessions;
    e.peerName = std::move(peer);
    e.listening = true;
    return e;
}

TEST(HostControlState, AWaitingControllerComesFirstThenTheSession) {
    HostControl c;
    HostView v;
    // Feeds one event to both states, as the banner is worked out from the two together. The view
    // takes host events only, while the control state is handed each event, admissions included.
    auto apply = [&](const engine::EngineEvent& e) {
        if (const auto* h = std::get_if<HostEvent>(&e)) applyHostEvent(v, *h);
        applyHostControl(c, e);
    };
    EXPECT_EQ(hostBanner(c, v), Banner{});
    apply(hostEvent(HostEventKind::sessionStarted, 1, "Laptop"));
    EXPECT_EQ(c.sessionsStarted, 1u);
    EXPECT_EQ(hostBanner(c, v), (Banner{BannerKind::controlling, "Laptop is controlling this PC", 0}));
    // Two requests arrive while the laptop's session is still running. A waiting request outranks
    // the session, and the earlier one is shown first: the banner carries request 7, not 8.
    apply(engine::AdmissionAsked{7, "QEL-X", "Tablet", {}});
    apply(engine::AdmissionAsked{8, "QEL-Y", "Phone", {}});
    EXPECT_EQ(hostBanner(c, v), (Banner{BannerKind::asking, "Tablet wants to control this PC", 7}));
    // Settling 7 by timeout moves 8 to the front. Once 8 is denied too, nobody waits and the
    // running session shows again.
    apply(engine::AdmissionSettled{7, engine::AdmissionOutcome::timedOut});
    EXPECT_EQ(hostBanner(c, v).request, 8u);
    apply(engine::AdmissionSettled{8, engine::AdmissionOutcome::denied});
    EXPECT_EQ(hostBanner(c, v).kind, BannerKind::controlling);
    apply(hostEvent(HostEventKind::sessionEnded, 0, "Laptop"));
    EXPECT_EQ(hostBanner(c, v), Banner{});
    // This counts starts, not running sessions, so the end of the session leaves it at 1.
    EXPECT_EQ(c.sessionsStarted, 1u);
}

TEST(HostControlState, TheBannerTakesTheFootOfTheRightPane) {
    const Scale s(96);
    MainLayout l = layoutMainWindow(1100, 720, s, false);
    // placeHostBanner changes the layout it is given, so the comparison needs a copy taken
    // beforehand.
    const MainLayout before = l;
    const Rect banner = placeHostBanner(l, s);
    EXPECT_EQ(banner.left, before.remoteHeading.left);
    EXPECT_EQ(banner.right, before.remoteHeading.right);
    EXPECT_EQ(banner.bottom, before.addressBook.bottom);
    EXPECT_EQ(banner.bottom - banner.top, hostBannerHeight);
    // The address book gives up the room: it ends 12 pixels above the banner and keeps its top.
    EXPECT_EQ(l.addressBook.bottom, banner.top - 12);
    EXPECT_EQ(l.addressBook.top, before.addressBook.top);
}

TEST(TrustedPcsState, ControllersOnlyEnabledAndOnce) {
    auto device = [](std::string id, std::string name, config::DeviceRole role, bool enabled) {
        config::TrustedDevice d;
        d.ID = std::move(id);
        d.Name = std::move(name);
        d.Role = role;
        d.Enabled = enabled;
        return d;
    };
    const std::string a = "QEL-AAAAA-BBBBB-CCCCCC", b = "QEL-DDDDD-EEEEE-FFFFFF";
    // Five entries leave two rows. The host role and the disabled device drop out, and the second
    // controller entry for the same ID is skipped, so the first name, "Laptop", stays.
    const auto rows = trustedControllers({
        device(a, "Laptop", config::DeviceRole::controller, true),
        device(a, "Laptop", config::DeviceRole::host, true),
        device(b, "", config::DeviceRole::controller, true),
        device("QEL-GGGGG-HHHHH-IIIIII", "Old", config::DeviceRole::controller, false),
        device(a, "Laptop again", config::DeviceRole::controller, true),
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (TrustedPcRow{a, "Laptop", "QEL-AAAAA-…-CCCCCC"}));
    EXPECT_EQ(rows[1], (TrustedPcRow{b, "Trusted Computer", "QEL-DDDDD-…-FFFFFF"}));
    // The short form keeps the first two groups and the last, in upper case. Text that does not
    // have the form of an ID comes back unchanged.
    EXPECT_EQ(shortDeviceID("qel-aaaaa-bbbbb-cccccc"), "QEL-AAAAA-…-CCCCCC");
    EXPECT_EQ(shortDeviceID("not an id"), "not an id");
}

}  // namespace
}  // namespace brindle::app
