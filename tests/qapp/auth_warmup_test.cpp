// The sign-in check after start-up: every plugin with a status command is
// probed once in the background, four at once, its answer kept in the
// store; the caller hears once when some plugin is signed in.
#include "qapp/auth/auth_warmup.h"
#include "qapp/auth/auth_status.h"

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "support/eventually.h"

namespace orvo::qapp {
namespace {

class AuthWarmup : public ::testing::Test {
protected:
    void add(const std::string& slug, const std::string& answer, const std::string& before = "") {
        const std::string auth =
            R"(,"auth":{"type":"oauth","label":"l","description":"d","commands":{"login":"login","status":"status"}})";
        tmp.write("user/" + slug + "/plugin.json", test_plugins::manifest(slug, "1.0.0", auth));
        test_plugins::write_exe(tmp, "user/" + slug + "/" + slug,
                                "#!/bin/sh\necho ran >> probes\n" + before + "echo '{\"authenticated\":" + answer + "}'\n");
    }
    std::string probes(const std::string& slug) const {
        return test::read_file(tmp / "data/appdata/plugins" / slug / "probes");
    }
    test::TempDir tmp;
    PluginStoreHandle store = std::make_shared<PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
};

TEST_F(AuthWarmup, ProbesEachPluginOnceAndKeepsItsAnswer) {
    for (int i = 0; i < 5; ++i) add("out-" + std::to_string(i), "false");
    add("in", "true");
    tmp.write("user/no-auth/plugin.json", test_plugins::manifest("no-auth", "1.0.0"));
    test_plugins::write_exe(tmp, "user/no-auth/no-auth", "#!/bin/sh\n");
    std::atomic<int> told{0};
    auto warmup = PluginAuthWarmup::start(store, [&] { ++told; });
    ASSERT_TRUE(test::eventually([&] { return warmup->finished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(warmup->probed(), 6u);
    EXPECT_EQ(told.load(), 1);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(store->cached_auth("in", now), true);
    for (int i = 0; i < 5; ++i) {
        const std::string slug = "out-" + std::to_string(i);
        EXPECT_EQ(store->cached_auth(slug, now), false) << slug;
        EXPECT_EQ(probes(slug), "ran\n") << slug;
    }
    // Asked again later, the kept answers are used.
    EXPECT_EQ(plugins_needing_auth(store).size(), 5u);
    EXPECT_EQ(probes("out-0"), "ran\n");
}

TEST_F(AuthWarmup, NobodySignedInTellsNothing) {
    add("out", "false");
    std::atomic<int> told{0};
    auto warmup = PluginAuthWarmup::start(store, [&] { ++told; });
    ASSERT_TRUE(test::eventually([&] { return warmup->finished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(warmup->probed(), 1u);
    EXPECT_EQ(told.load(), 0);
}

// Stopped while its first four probes run: no further probe starts and
// nobody is told.
TEST_F(AuthWarmup, AStoppedWarmupEndsWithoutTelling) {
    const std::string hold = "while [ ! -e '" + (tmp / "release").string() + "' ]; do sleep 0.02; done\n";
    for (int i = 0; i < 9; ++i) add("in-" + std::to_string(i), "true", hold);
    std::atomic<int> told{0};
    auto warmup = PluginAuthWarmup::start(store, [&] { ++told; });
    ASSERT_TRUE(test::eventually([&] { return !probes("in-0").empty(); }));
    warmup->stop();
    tmp.write("release", "");
    ASSERT_TRUE(test::eventually([&] { return warmup->finished(); }));
    EXPECT_EQ(told.load(), 0);
    EXPECT_EQ(warmup->probed(), 4u);
    EXPECT_TRUE(probes("in-8").empty());
}

}  // namespace
}  // namespace orvo::qapp
