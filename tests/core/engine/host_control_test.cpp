// The user of the host in control: ending the session from the host, taking a controller's
// trust back, and letting a trusted controller in only once asked.
#include <gtest/gtest.h>

#include "core/engine/admission_desk.h"
#include "support/engine_peer.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace std::chrono_literals;
using config::DeviceRole;
using testing::loopback;
using testing::network;
using testing::Peer;

const std::string kNotTrusted = "Connection rejected: This device is not trusted. Use the current pairing code.";

// Pairs `ctrl` with `host` by code and waits until both sides have the session.
void pairAndWait(Peer& ctrl, Peer& host, int port) {
    auto ctrlMark = ctrl.log().mark();
    auto hostMark = host.log().mark();
    ASSERT_TRUE(ctrl.engine().Connect(loopback(port), host.code()));
    auto outcome = ctrl.log().waitOutcome(ctrlMark);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionStarted, hostMark));
}

// Ends the controller's session from its side and waits until the host is idle again.
void endFromController(Peer& ctrl, Peer& host) {
    auto hostMark = host.log().mark();
    ctrl.engine().DisconnectClient();
    ASSERT_TRUE(host.log().waitHost(HostEventKind::sessionEnded, hostMark));
}

TEST(HostControl, DisconnectFromTheHostEndsTheSession) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    pairAndWait(ctrl, host, port);
    auto ctrlMark = ctrl.log().mark();
    auto hostMark = host.log().mark();
    host.engine().DisconnectHostSession();
    EXPECT_TRUE(ctrl.log().waitClient(ClientEventKind::disconnected, ctrlMark));
    auto ended = host.log().waitHost(HostEventKind::sessionEnded, hostMark);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->peerName, "ctrl-pc");
    EXPECT_EQ(ended->sessions, 0);
    // Still trusted: ending a session takes nothing back.
    EXPECT_TRUE(host.store().FindTrusted(ctrl.deviceID(), DeviceRole::controller));
}

TEST(HostControl, RemovingAControllerEndsItsSessionAndRefusesItsNextConnection) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    pairAndWait(ctrl, host, port);
    const int trustedBefore = host.log().trustedChanged();

    auto ctrlMark = ctrl.log().mark();
    auto hostMark = host.log().mark();
    ASSERT_TRUE(host.engine().RevokeController(ctrl.deviceID()));
    EXPECT_FALSE(host.store().FindTrusted(ctrl.deviceID(), DeviceRole::controller));
    EXPECT_GT(host.log().trustedChanged(), trustedBefore);
    EXPECT_TRUE(ctrl.log().waitClient(ClientEventKind::disconnected, ctrlMark));
    EXPECT_TRUE(host.log().waitHost(HostEventKind::sessionEnded, hostMark));

    ctrlMark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
    auto refused = ctrl.log().waitOutcome(ctrlMark);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ClientEventKind::failed);
    EXPECT_EQ(refused->failure, ClientFailure::notTrusted);
    EXPECT_EQ(refused->text, kNotTrusted);
    EXPECT_FALSE(host.store().FindTrusted(ctrl.deviceID(), DeviceRole::controller));
}

// With "Ask before a trusted PC connects" on, a trusted controller waits for the answer; a
// controller speaking only v1 waits the same way and hears a plain auth reject when refused.
TEST(HostControl, AskedFirstATrustedControllerComesInOnlyWhenAccepted) {
    enum class Reply { accept, deny, none };
    struct Case {
        const char* name;
        Reply reply;
        protocol::ProtocolVersion controllerSpeaks;
        AdmissionOutcome outcome;
        std::string failedText;  // empty when admitted
    };
    const Case cases[] = {
        {"accept", Reply::accept, protocol::ProtocolVersion::v2, AdmissionOutcome::accepted, ""},
        {"accept v1", Reply::accept, protocol::ProtocolVersion::v1, AdmissionOutcome::accepted, ""},
        {"deny", Reply::deny, protocol::ProtocolVersion::v2, AdmissionOutcome::denied,
         "Connection rejected: " + std::string(kAdmissionDeniedText)},
        {"deny v1", Reply::deny, protocol::ProtocolVersion::v1, AdmissionOutcome::denied,
         "Connection rejected: " + std::string(kAdmissionDeniedText)},
        {"no answer", Reply::none, protocol::ProtocolVersion::v1, AdmissionOutcome::timedOut,
         "Connection rejected: " + std::string(kAdmissionTimedOutText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer host("host-pc", network(), nullptr, [](EngineDeps& deps) { deps.asksUser = true; });
        Peer ctrl("ctrl-pc", network(), nullptr, [&](EngineDeps& deps) { deps.protocol.newest = c.controllerSpeaks; });
        HandshakeLimits limits;
        // Short only where nobody answers; the others are answered as soon as asked.
        if (c.reply == Reply::none) limits.askTimeout = 1s;
        host.engine().SetHandshakeLimits(limits);
        int port = host.listen();
        // Pairing by code is never asked about: the code is the user's consent.
        ASSERT_TRUE(host.store().SetAskBeforeTrustedConnects(true));
        pairAndWait(ctrl, host, port);
        for (const auto& e : host.log().events()) EXPECT_FALSE(std::holds_alternative<AdmissionAsked>(e));
        endFromController(ctrl, host);

        auto hostMark = host.log().mark();
        auto ctrlMark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
        auto asked = host.log().waitAsked(hostMark);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->peerID, ctrl.deviceID());
        EXPECT_EQ(asked->peerName, "ctrl-pc");
        // Nothing is decided while the question is open.
        const auto sofar = ctrl.log().events();
        for (std::size_t i = ctrlMark; i < sofar.size(); ++i) {
            if (const auto* ce = std::get_if<ClientEvent>(&sofar[i])) {
                EXPECT_NE(ce->kind, ClientEventKind::connected);
            }
        }
        if (c.reply != Reply::none) {
            EXPECT_TRUE(host.engine().AnswerAdmission(asked->request, c.reply == Reply::accept));
        }

        auto settled = host.log().waitSettled(hostMark);
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->request, asked->request);
        EXPECT_EQ(settled->outcome, c.outcome);
        // A settled question takes no second answer.
        EXPECT_FALSE(host.engine().AnswerAdmission(asked->request, true));
        auto outcome = ctrl.log().waitOutcome(ctrlMark);
        ASSERT_TRUE(outcome);
        if (c.failedText.empty()) {
            EXPECT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
            EXPECT_TRUE(host.log().waitHost(HostEventKind::sessionStarted, hostMark));
        } else {
            EXPECT_EQ(outcome->kind, ClientEventKind::failed);
            EXPECT_EQ(outcome->failure, ClientFailure::rejected);
            EXPECT_EQ(outcome->text, c.failedText);
            // Refused, not forgotten: the controller stays trusted.
            EXPECT_TRUE(host.store().FindTrusted(ctrl.deviceID(), DeviceRole::controller));
        }
    }
}

// A host without a front end to answer (brindle-cli) lets trusted controllers in as before.
TEST(HostControl, AHeadlessHostDoesNotAsk) {
    Peer host("host-pc", network());
    Peer ctrl("ctrl-pc", network());
    int port = host.listen();
    ASSERT_TRUE(host.store().SetAskBeforeTrustedConnects(true));
    pairAndWait(ctrl, host, port);
    endFromController(ctrl, host);
    auto ctrlMark = ctrl.log().mark();
    ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
    auto outcome = ctrl.log().waitOutcome(ctrlMark);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;
    for (const auto& e : host.log().events()) EXPECT_FALSE(std::holds_alternative<AdmissionAsked>(e));
}

// Removing the controller, stopping listening or closing the engine settles an open question at
// once; the wait itself is long here, so only the withdrawal can end it in time.
TEST(HostControl, AnOpenQuestionIsWithdrawnWhenItCannotBeAnswered) {
    enum class Way { revoke, stopListening, close };
    for (Way way : {Way::revoke, Way::stopListening, Way::close}) {
        SCOPED_TRACE(static_cast<int>(way));
        Peer host("host-pc", network(), nullptr, [](EngineDeps& deps) { deps.asksUser = true; });
        Peer ctrl("ctrl-pc", network());
        HandshakeLimits limits;
        limits.askTimeout = std::chrono::minutes(10);
        host.engine().SetHandshakeLimits(limits);
        int port = host.listen();
        pairAndWait(ctrl, host, port);
        endFromController(ctrl, host);
        ASSERT_TRUE(host.store().SetAskBeforeTrustedConnects(true));

        auto hostMark = host.log().mark();
        auto ctrlMark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().ConnectTrusted(host.deviceID()));
        auto asked = host.log().waitAsked(hostMark);
        ASSERT_TRUE(asked);
        switch (way) {
            case Way::revoke:
                ASSERT_TRUE(host.engine().RevokeController(ctrl.deviceID()));
                break;
            case Way::stopListening:
                host.engine().StopListener();
                break;
            case Way::close:
                // Returns only once every engine thread ended, the waiting one included.
                host.destroyEngine();
                break;
        }
        auto settled = host.log().waitSettled(hostMark);
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->outcome, AdmissionOutcome::withdrawn);
        auto outcome = ctrl.log().waitOutcome(ctrlMark);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, ClientEventKind::failed);
        EXPECT_EQ(!host.store().FindTrusted(ctrl.deviceID(), DeviceRole::controller), way == Way::revoke);
    }
}

}  // namespace
}  // namespace brindle
