/*
 * Checks how text typed in the address bar is understood against a real config store holding one
 * trusted host, Den. The same text decides whether a host counts as trusted, whether a password is
 * asked for, which hint is shown and which connect plan results. The fixture builds the store
 * afresh in a temporary folder for each test.
 */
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
    // An empty address needs no password, just like a trusted one; only an unknown computer does.
    EXPECT_FALSE(addressNeedsPassword(store.get(), ""));
    EXPECT_FALSE(addressNeedsPassword(store.get(), den));
    EXPECT_TRUE(addressNeedsPassword(store.get(), "QEL-ZZZZZ-ZZZZZ-ZZZZZZ"));
    EXPECT_EQ(addressHint(store.get(), den), "Trusted PC — Den connects without a password.");
    EXPECT_EQ(addressHint(store.get(), "10.0.0.1"), "");
}

TEST_F(AddressBarTest, ConnectPlans) {
    // The address is checked before the code, so a good code does not help a blank address.
    EXPECT_EQ(planConnect(store.get(), "  ", "123-456").kind, ConnectPlan::needAddress);
    const ConnectPlan trusted = planConnect(store.get(), "192.168.1.20", "");
    EXPECT_EQ(trusted.kind, ConnectPlan::trusted);
    EXPECT_EQ(trusted.deviceID, den);
    // Five digits are too few for a code, while 123-456 below is accepted and passed on with its
    // hyphen; the address is trimmed.
    EXPECT_EQ(planConnect(store.get(), "10.0.0.1", "12345").kind, ConnectPlan::needCode);
    const ConnectPlan pair = planConnect(store.get(), " 10.0.0.1 ", "123-456");
    EXPECT_EQ(pair.kind, ConnectPlan::pair);
    EXPECT_EQ(pair.address, "10.0.0.1");
    EXPECT_EQ(pair.code, "123-456");
    EXPECT_EQ(capitalize("that computer is not a trusted remote yet"), "That computer is not a trusted remote yet");
    EXPECT_EQ(capitalize(""), "");
}

}  // namespace
}  // namespace brindle::app
