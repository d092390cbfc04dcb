#include <gtest/gtest.h>

#include "app/state/address_bar.h"
#include "platform/key_protection.h"
#include "support/temp_dir.h"

namespace brindle::app {
namespace {

class AddressBarTest : public ::testing::Test {
protected:
    AddressBarTest() {
        protector = platform::makeKeyProtector(dir / "keys");
        config::ConfigOptions o;
        o.directory = dir / "config";
        o.protector = protector.get();
        o.hostName = "Here";
        store = std::move(*config::ConfigStore::NewConfigStore(std::move(o)));
        config::TrustedDevice d;
        d.ID = den;
        d.Name = "Den";
        d.Role = config::DeviceRole::host;
        d.LastAddress = "192.168.1.20:56321";
        d.Enabled = true;
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(store->UpsertTrusted(d));
    }
    const std::string den = "QEL-AAAAA-BBBBB-CCCCCC";
    // Members are destroyed in reverse order, so the store goes first, while its protector and
    // folder still exist.
    testing::TempDir dir;
    std::unique_ptr<config::KeyProtector> protector;
    std::unique_ptr<config::ConfigStore> store;
};

TEST_F(AddressBarTest, TrustedByIDOrLastAddress) {
    struct Case {
        const char* text;
        bool trusted;
    };
    for (const Case c : {Case{"QEL-AAAAA-BBBBB-CCCCCC", true}, {" qel-aaaaa-bbbbb-cccccc ", true},
                         {"192.168.1.20", true},  // the default port is added
                         {"192.168.1.20:56321", true}, {"192.168.1.20:80", false}, {"QEL-ZZZZZ-ZZZZZ-ZZZZZZ", false},
                         {"", false}, {"   ", false}, {"not an address:", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trustedHostFor(store.get(), c.text).has_value(), c.trusted);
    }
    // Without a store nobody is trusted, not even a known ID.
    EXPECT_FALSE(trustedHostFor(nullptr, den).has_value());
}

TEST_F(AddressBarTest, PasswordRowAndHint) {
    EXPECT_FALSE(addressNeedsPassword(store.get(), ""));
    EXPECT_FALSE(addressNeedsPassword(store.get(), den));
    EXPECT_TRUE(addressNeedsPassword(store.get(), "QEL-ZZZZZ-ZZZZZ-ZZZZZZ"));
    EXPECT_EQ(addressHint(store.get(), den), "Trusted PC — Den connects without a password.");
    EXPECT_EQ(addressHint(store.get(), "10.0.0.1"), "");
    // The host forgot this PC: its password again, by ID or address, and no "connects without".
    EXPECT_TRUE(addressNeedsPassword(store.get(), den, den));
    EXPECT_TRUE(addressNeedsPassword(store.get(), "192.168.1.20", den));
    EXPECT_FALSE(addressNeedsPassword(store.get(), den, "QEL-ZZZZZ-ZZZZZ-ZZZZZZ"));
    EXPECT_EQ(addressHint(store.get(), den, den), "");
}

// What Connect does with what was typed: a trusted host by its ID goes by the route choice (the
// LAN first, then the relay); by its address, to that address; a host that forgot this PC pairs
// again with a code.
TEST_F(AddressBarTest, ConnectPlans) {
    struct Case {
        const char* what;
        std::string address, code, pairAgainID;
        ConnectPlan::Kind kind;
        std::string deviceID, planAddress, planCode;
    };
    const std::vector<Case> cases = {
        {"nothing typed", "  ", "123-456", "", ConnectPlan::needAddress, "", "", ""},
        {"trusted by ID", " qel-aaaaa-bbbbb-cccccc ", "", "", ConnectPlan::trusted, den, "qel-aaaaa-bbbbb-cccccc", ""},
        {"trusted by address: directly", "192.168.1.20", "", "", ConnectPlan::direct, den, "192.168.1.20", ""},
        {"a code for a trusted host is not sent", "192.168.1.20", "123-456", "", ConnectPlan::direct, den,
         "192.168.1.20", ""},
        {"new host, code too short", "10.0.0.1", "12345", "", ConnectPlan::needCode, "", "", ""},
        {"new host", " 10.0.0.1 ", "123-456", "", ConnectPlan::pair, "", "10.0.0.1", "123-456"},
        {"forgotten, no code yet", den, "", den, ConnectPlan::needCode, "", "", ""},
        {"forgotten, by ID", den, "123-456", den, ConnectPlan::pairAgain, den, den, "123-456"},
        {"forgotten, by address", "192.168.1.20", "123 456", den, ConnectPlan::pairAgain, den, "192.168.1.20",
         "123 456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ConnectPlan plan = planConnect(store.get(), c.address, c.code, c.pairAgainID);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.deviceID, c.deviceID);
        EXPECT_EQ(plan.address, c.planAddress);
        EXPECT_EQ(plan.code, c.planCode);
    }
    EXPECT_EQ(capitalize("that computer is not a trusted remote yet"), "That computer is not a trusted remote yet");
    EXPECT_EQ(capitalize(""), "");
}

}  // namespace
}  // namespace brindle::app
