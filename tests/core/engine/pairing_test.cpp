#include <gtest/gtest.h>

#include "core/base/encoding.h"
#include "core/crypto/crypto.h"
#include "core/engine/address.h"
#include "core/engine/pairing.h"
#include "core/identity/identity.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::identity;
using namespace brindle::config;

using namespace std::chrono_literals;

TEST(PairGuard, FiveFailuresInTheSlidingWindowLockForTwoMinutes) {
    PairGuard g;
    SystemTime t0{};
    t0 += 1000h;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(g.fail(t0 + i * 1s));
    EXPECT_TRUE(g.allow(t0 + 5s));
    EXPECT_TRUE(g.fail(t0 + 5s));
    EXPECT_EQ(g.allow(t0 + 6s).error().message(), "too many incorrect pairing attempts; try again shortly");
    EXPECT_FALSE(g.allow(t0 + 5s + 119s));
    EXPECT_TRUE(g.allow(t0 + 5s + 120s));

    // Failures older than the window no longer count.
    PairGuard h;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(h.fail(t0 + i * 1s));
    EXPECT_FALSE(h.fail(t0 + 3s + 600s));
    // Success clears both failures and lock.
    EXPECT_FALSE(h.fail(t0 + 700s));
    EXPECT_FALSE(h.fail(t0 + 701s));
    h.success();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(h.fail(t0 + 800s + i * 1s));
}

TEST(PairGuard, ParallelAttemptsCannotGuessBeyondTheLimit) {
    PairGuard g;
    SystemTime now{};
    now += 1000h;
    std::vector<PairGuard::Reservation> held;
    for (int i = 0; i < 5; ++i) {
        auto r = g.reserve(now);
        ASSERT_TRUE(r.has_value()) << i;
        held.push_back(std::move(*r));
    }
    EXPECT_FALSE(g.reserve(now).has_value());  // a sixth guess must wait for the five
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(held[i].fail(now));
    EXPECT_TRUE(held[4].fail(now));
    EXPECT_FALSE(g.reserve(now + 1s).has_value());
    // A reservation dropped without an outcome frees its place.
    PairGuard f;
    { auto r = f.reserve(now); }
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.reserve(now).has_value());
}

TEST(PairCode, DisplayFormAndValidity) {
    const std::pair<const char*, const char*> cases[] = {
        {"123456", "123-456"}, {"000007", "000-007"}, {" 123 456 ", "123-456"}, {"12345", "12345"}, {"1234567", "1234567"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(formatPairCode(in), out) << in;
    auto now = std::chrono::system_clock::now();
    auto until = pairingCodeValidUntil(now);
    EXPECT_GT(until - now, std::chrono::hours(24 * 365 * 99));
}

TEST(AdmissionRule, TrustedByKeyPairedByProofOtherwiseRefused) {
    auto host = crypto::generateEd25519().value();
    auto ctrl = crypto::generateEd25519().value();
    std::string nonce = randomNonce().value();
    std::string key = base64UrlEncode(ctrl.publicKey);
    std::string proof = pairingProof("123456", "client", nonce, host.publicKey, ctrl.publicKey);
    std::optional<TrustedDevice> none;
    TrustedDevice record;
    record.ID = "id";
    record.Name = "n";
    record.Role = DeviceRole::controller;
    record.PublicKey = key;
    record.Enabled = true;
    std::optional<TrustedDevice> rec = record;

    auto run = [&](const std::optional<TrustedDevice>& r, std::string_view code, bool valid, std::string_view helloKey,
                   std::string_view p) {
        return authorizeController({r, code, valid, nonce, host.publicKey, helloKey, p, ctrl.publicKey});
    };
    EXPECT_EQ(run(rec, "", false, key, "").value(), Admission::trusted);
    EXPECT_EQ(run(rec, "", false, std::string(43, 'A'), proof).error().message(), "trusted-device key mismatch");
    EXPECT_EQ(run(none, "123456", true, key, proof).value(), Admission::paired);
    EXPECT_EQ(run(none, "654321", true, key, proof).error().message(),
              "this device is not trusted; use the current pairing code");
    EXPECT_EQ(run(none, "123456", false, key, proof).error().message(), "no pairing code is currently published");
    EXPECT_EQ(run(none, "", true, key, proof).error().message(), "no pairing code is currently published");
}

TEST(Address, NormalizeTable) {
    const std::pair<const char*, const char*> ok[] = {
        {"192.168.1.20", "192.168.1.20:56321"},
        {"  pc.local  ", "pc.local:56321"},
        {"fe80::1", "[fe80::1]:56321"},
        {"[fe80::1]:7000", "[fe80::1]:7000"},
        {"host:", "host:"},
        {"10.0.0.1:80", "10.0.0.1:80"},
    };
    for (auto [in, out] : ok) EXPECT_EQ(normalizeAddress(in, 56321).value(), out) << in;
    const std::pair<std::string, const char*> bad[] = {
        {"", "enter the IP address or computer name"},
        {std::string(256, 'a'), "enter the IP address or computer name"},
        {"my host", "the address contains invalid characters"},
        {"a/b", "the address contains invalid characters"},
        {"a\\b", "the address contains invalid characters"},
        {"[fe80::1]", "use an address such as 192.168.1.20:56321"},
        {"[fe80::1]x", "use an address such as 192.168.1.20:56321"},
    };
    for (const auto& [in, msg] : bad) EXPECT_EQ(normalizeAddress(in, 56321).error().message(), msg) << in;
    EXPECT_EQ(normalizeAddress(std::string(255, 'a'), 1).value(), std::string(255, 'a') + ":1");
}

TEST(Address, NamesHostsAndErrors) {
    EXPECT_EQ(boundedName("  "), "Trusted Computer");
    EXPECT_EQ(boundedName(std::string(70, 'x')), std::string(64, 'x'));
    std::string umlauts;
    for (int i = 0; i < 70; ++i) umlauts += "\xC3\xBC";  // ü, two bytes each
    EXPECT_EQ(boundedName(umlauts).size(), 128u);
    EXPECT_EQ(remoteHost("[::1]:5000"), "::1");
    EXPECT_EQ(remoteHost("10.1.2.3:5000"), "10.1.2.3");
    EXPECT_EQ(remoteHost("garbage"), "garbage");
    EXPECT_EQ(remoteHost(""), "");
    EXPECT_EQ(shortNetworkError(std::nullopt), "unknown network error");
    EXPECT_EQ(shortNetworkError(Error("  refused \n")), "refused");
    EXPECT_EQ(shortNetworkError(Error(std::string(300, 'e'))).size(), 180u);
}

}  // namespace
}  // namespace brindle
