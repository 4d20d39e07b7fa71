/*
 * Checks the in-memory keyring, the Secret Service keyring and the time-limited wrapper that can
 * go around either. An entry stands for one service and account, and it keeps using the ring it
 * came from: a fault injected into the ring afterwards shows through entries opened before. The
 * last test needs a private bus with a fake service and skips itself where the tools for that are
 * missing.
 */
#include "platform/keyring.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace orvo::platform {
namespace {

TEST(MemoryKeyring, StoresPerServiceAndAccount) {
    MemoryKeyring ring;
    auto a = ring.entry("orvo", "one");
    auto b = ring.entry("orvo", "two");
    ASSERT_TRUE(a && b);
    // An account with nothing stored is a successful read of nullopt, not an error.
    EXPECT_EQ((*a)->get_password().value(), std::nullopt);
    ASSERT_TRUE((*a)->set_password("secret"));
    EXPECT_EQ((*a)->get_password().value(), "secret");
    EXPECT_EQ((*b)->get_password().value(), std::nullopt);
    ASSERT_TRUE((*a)->set_password("replaced"));
    EXPECT_EQ(ring.stored("orvo", "one"), "replaced");
    // Replacing a password counts as a write of its own; reads and opened entries do not count.
    EXPECT_EQ(ring.writes(), 2);
}

TEST(MemoryKeyring, InjectedFaults) {
    MemoryKeyring ring;
    // The byte 0xff cannot occur in UTF-8. put takes it without complaint, and the error comes
    // only on reading.
    ring.put("s", "a", "\xff");
    auto e = ring.entry("s", "a");
    EXPECT_EQ(e.value()->get_password().error().message(), "password is not valid UTF-8");
    // The injected fault now hides the UTF-8 error of the same entry.
    ring.fail_read("locked");
    EXPECT_EQ(e.value()->get_password().error().message(), "locked");
    ring.fail_write("denied");
    EXPECT_EQ(e.value()->set_password("x").error().message(), "denied");
    ring.fail_open("no bus");
    EXPECT_EQ(ring.entry("s", "a").error().message(), "no bus");
    ring.fail_open(std::nullopt);
    EXPECT_TRUE(ring.entry("s", "a"));
}

TEST(SecretService, WithoutASessionBusThereIsNoStore) {
    test::TempDir runtime;
    test::EnvGuard env;
    // Both usual ways to a session bus are closed: the address variable is unset, and the runtime
    // directory is a fresh one with no bus socket in it.
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    auto entry = secret_service_keyring()->entry("orvo", "master-encryption-key");
    ASSERT_FALSE(entry);
    EXPECT_NE(entry.error().message().find("session bus"), std::string::npos) << entry.error().message();
    EXPECT_TRUE(entry.error().is(Error::Kind::Unavailable));
}

TEST(TimeLimitedKeyring, CallsAnsweredInTimePassThrough) {
    auto memory = std::make_shared<MemoryKeyring>();
    auto ring = time_limited_keyring(memory, std::chrono::seconds(30));
    auto entry = ring->entry("orvo", "k");
    ASSERT_TRUE(entry) << entry.error().message();
    ASSERT_TRUE((*entry)->set_labelled_password("pw", "lab"));
    auto pw = (*entry)->get_password();
    ASSERT_TRUE(pw) << pw.error().message();
    EXPECT_EQ(*pw, std::optional<std::string>("pw"));
    auto found = ring->find_label("lab");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, (std::vector<KeyringItem>{{"orvo", "k", "lab"}}));
    memory->fail_read("locked");
    auto refused = (*entry)->get_password();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "locked");
    // fail_read is still in force here, but it stops reads only, so removal works and reports that
    // there was something to remove.
    auto removed = (*entry)->remove();
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(*removed);
}

// A Secret Service that takes every call and answers none, as one waiting
// on a prompt nobody answers.
TEST(TimeLimitedKeyring, AStoreThatNeverAnswersFailsAtTheLimitAndIsNotAskedAgainMeanwhile) {
    if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
    if (!test::python_with_gi()) GTEST_SKIP() << "no Python with the gi bindings";
    test::TempDir dir;
    const auto record = dir.path() / "calls";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.start_fake("silent-secrets", {record.string()}, "org.freedesktop.secrets"));
    auto ring = time_limited_keyring(secret_service_keyring(), std::chrono::milliseconds(300));
    auto entry = ring->entry("orvo", "master-encryption-key");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(), "the keyring did not answer within 300 ms");
    EXPECT_TRUE(entry.error().is(Error::Kind::TimedOut));
    // Another process writes the record, so the test waits for it. A record that is not empty
    // shows the call did reach the service, and that its silence caused the timeout.
    EXPECT_TRUE(test::eventually([&] { return !core::read_file(record).value_or("").empty(); }));
    // The first call is still unanswered, so a different operation is refused too, with the same
    // kind but its own message.
    auto again = ring->find_label("anything");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "the keyring has not answered an earlier call");
    EXPECT_TRUE(again.error().is(Error::Kind::TimedOut));
}

}  // namespace
}  // namespace orvo::platform
