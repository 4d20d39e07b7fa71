#include "platform/keyring.h"

#include <gtest/gtest.h>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::platform {
namespace {

TEST(MemoryKeyring, StoresPerServiceAndAccount) {
    MemoryKeyring ring;
    auto a = ring.entry("orvo", "one");
    auto b = ring.entry("orvo", "two");
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)->get_password().value(), std::nullopt);
    ASSERT_TRUE((*a)->set_password("secret"));
    EXPECT_EQ((*a)->get_password().value(), "secret");
    EXPECT_EQ((*b)->get_password().value(), std::nullopt);
    ASSERT_TRUE((*a)->set_password("replaced"));
    EXPECT_EQ(ring.stored("orvo", "one"), "replaced");
    EXPECT_EQ(ring.writes(), 2);
}

TEST(MemoryKeyring, InjectedFaults) {
    MemoryKeyring ring;
    ring.put("s", "a", "\xff");
    auto e = ring.entry("s", "a");
    EXPECT_EQ(e.value()->get_password().error(), "password is not valid UTF-8");
    ring.fail_read("locked");
    EXPECT_EQ(e.value()->get_password().error(), "locked");
    ring.fail_write("denied");
    EXPECT_EQ(e.value()->set_password("x").error(), "denied");
    ring.fail_open("no bus");
    EXPECT_EQ(ring.entry("s", "a").error(), "no bus");
    ring.fail_open(std::nullopt);
    EXPECT_TRUE(ring.entry("s", "a"));
}

TEST(SecretService, WithoutASessionBusThereIsNoStore) {
    test::TempDir runtime;
    test::EnvGuard env;
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    auto entry = secret_service_keyring()->entry("orvo", "master-encryption-key");
    ASSERT_FALSE(entry);
    EXPECT_NE(entry.error().find("session bus"), std::string::npos) << entry.error();
}

}  // namespace
}  // namespace orvo::platform
