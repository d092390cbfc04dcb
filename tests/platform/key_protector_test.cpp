/*
 * Wraps a secret with a protector tied to a folder and checks that it comes back unchanged, while
 * altered, shortened or empty input is refused. The same wrapped bytes serve the later steps,
 * ending with a second protector on another folder that must not open them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/key_protection.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

using namespace brindle::config;

TEST(KeyProtector, RoundTripsAndRefusesTamperingOrAnotherKey) {
    testing::TempDir tmp;
    auto p = platform::makeKeyProtector(tmp / "keys");
    Bytes secret = toBytes("a private key in PKCS #8 form");
    auto wrapped = p->protect(secret).value();
    EXPECT_EQ(p->unprotect(wrapped).value(), secret);
    EXPECT_NE(p->protect(secret).value(), wrapped);  // fresh nonce each time

    struct stat st {};
    ASSERT_EQ(::stat((tmp / "keys" / "device-key.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each round flips one bit in a new copy, at the first byte, at index 7 or at the last byte,
    // so damage never adds up.
    for (std::size_t i : {std::size_t{0}, std::size_t{7}, wrapped.size() - 1}) {
        Bytes bad = wrapped;
        bad[i] ^= 0x01;
        EXPECT_FALSE(p->unprotect(bad).has_value()) << i;
    }
    EXPECT_FALSE(p->unprotect(ByteView(wrapped).first(20)).has_value());
    EXPECT_EQ(p->protect({}).error().message(), "cannot protect empty data");
    EXPECT_EQ(p->unprotect({}).error().message(), "cannot unprotect empty data");

    auto other = platform::makeKeyProtector(tmp / "other");
    EXPECT_FALSE(other->unprotect(wrapped).has_value());
    EXPECT_FALSE(std::filesystem::exists(tmp / "other" / "device-key.bin"));  // unlock never makes a key
}

}  // namespace
}  // namespace brindle
