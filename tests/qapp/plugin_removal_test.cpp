/*
 * Exercises remove_plugin against a user folder and an installed folder that both live in a
 * temporary directory. The tests plant plugin copies, links, hooks and cached answers, call the
 * removal, then look at the disk, the store and the captured log to see what went and what stayed.
 * A removal covers both folders at once, leaves one log line, and drops state tied to the plugin's
 * code while its saved variables and data folder remain.
 */
#include "qapp/plugins/plugin_removal.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "qapp/hooks/hook_registry.h"
#include "qapp/plugins/plugin_store.h"
#include "support/log_capture.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;

// Smallest handler a HookRegistry will take: the filter hands its payload back unchanged, since
// only the registration matters here.
struct NoopHook final : HookHandler {
    std::expected<FilterOutcome, QappError> filter(std::string_view, std::string payload) override {
        return FilterOutcome{std::move(payload), false};
    }
    std::expected<void, QappError> action(std::string_view, std::string) override { return {}; }
};

class PluginRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        // Both roots must exist beforehand, because creating a symlink inside them fails when the
        // parent folder is missing.
        fs::create_directories(tmp / "orvo" / "plugins");
        fs::create_directories(tmp / "user" / "plugins");
    }
    void add(const std::string& root, const std::string& slug) {
        tmp.write(root + "/" + slug + "/plugin.json", test_plugins::manifest(slug, "1.0.0"));
        test_plugins::write_exe(tmp, root + "/" + slug + "/" + slug, "#!/bin/sh\nexit 0\n");
    }
    fs::path user(const std::string& rel) { return tmp / "user" / "plugins" / rel; }
    fs::path installed(const std::string& rel) { return tmp / "orvo" / "plugins" / rel; }
    // Asks about the entry itself and does not follow links, so a link whose target is gone still
    // counts as present. A lookup that fails for a reason other than "not found" counts as present
    // too, so it cannot pass for a removal.
    static bool present(const fs::path& p) {
        std::error_code ec;
        return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
    }

    test::TempDir tmp;
    test::LogCapture logs;
    PluginStore store{tmp / "user" / "plugins", tmp / "orvo" / "plugins", tmp.path()};
};

TEST_F(PluginRemoval, NamesThatAreNotOneFolderTouchNothing) {
    add("user/plugins", "keep");
    add("orvo/plugins", "keep");
    // Makes the nested path real, so "a/b" is refused for its form and not merely because nothing
    // is there.
    tmp.write("user/plugins/a/b/plugin.json", "{}");
    // The explicit length 4 keeps the NUL byte and the x after it; without it the string would end
    // at "..", which is already in the list.
    const std::string names[] = {"..", ".", "", "a/b", std::string("..\0x", 4), "a\\b", "tab\there", "/"};
    for (const auto& name : names) {
        auto done = remove_plugin(store, name);
        ASSERT_FALSE(done) << name;
        EXPECT_EQ(done.error().kind, QappErrorKind::PluginNotFound) << name;
        // The message repeats the name byte for byte, including the NUL and the tab.
        EXPECT_EQ(done.error().display(), "plugin '" + name + "' not found");
    }
    EXPECT_TRUE(present(user("keep/keep")));
    EXPECT_TRUE(present(installed("keep/keep")));
    EXPECT_TRUE(present(user("a/b/plugin.json")));
    EXPECT_EQ(test::LogCapture::count(logs.text(), "removed plugin"), 0u);
}

TEST_F(PluginRemoval, RemovesEachCopyThatIsThere) {
    struct Case {
        const char* slug;
        bool in_user, in_installed;
    } cases[] = {{"both", true, true}, {"only-installed", false, true}, {"only-user", true, false}};
    for (const auto& c : cases) {
        if (c.in_user) add("user/plugins", c.slug);
        if (c.in_installed) add("orvo/plugins", c.slug);
    }
    // A plugin that is not removed, to show that the work stays within the named slug.
    add("orvo/plugins", "neighbour");
    for (const auto& c : cases) {
        ASSERT_TRUE(remove_plugin(store, c.slug)) << c.slug;
        EXPECT_FALSE(present(user(c.slug))) << c.slug;
        EXPECT_FALSE(present(installed(c.slug))) << c.slug;
        EXPECT_FALSE(find_plugin(store, c.slug)) << c.slug;
    }
    EXPECT_TRUE(find_plugin(store, "neighbour"));
    // One line per removal, not per copy: four folders went away, since "both" had two, yet the
    // count is three.
    EXPECT_EQ(test::LogCapture::count(logs.text(), "removed plugin"), 3u);

    // Removing the same slug again is an error, and the log count stays at three.
    auto again = remove_plugin(store, "both");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "plugin 'both' not found");
    EXPECT_EQ(test::LogCapture::count(logs.text(), "removed plugin"), 3u);
}

TEST_F(PluginRemoval, ALinkIsRemovedItselfEvenWhenItLeadsNowhere) {
    add("outside", "linked");
    // The user link leads to a real plugin folder and the installed link to a path that does not
    // exist, so one removal meets both kinds.
    fs::create_directory_symlink(tmp / "outside" / "linked", user("linked"));
    fs::create_directory_symlink(tmp / "nowhere", installed("linked"));
    ASSERT_TRUE(remove_plugin(store, "linked"));
    EXPECT_FALSE(present(user("linked")));
    EXPECT_FALSE(present(installed("linked")));
    // The executable behind the link is still there: the link was deleted without descending into
    // its target.
    EXPECT_TRUE(present(tmp / "outside" / "linked" / "linked"));
}

TEST_F(PluginRemoval, TakesItsHooksAndRememberedAnswersButKeepsItsData) {
    add("orvo/plugins", "gone");
    add("orvo/plugins", "stays");
    HookRegistry hooks;
    auto handler = std::make_shared<NoopHook>();
    // Both plugins register on the same hook point, so removing one has to pick out its own entry
    // and leave the other.
    for (const char* app : {"gone", "stays"})
        ASSERT_TRUE(hooks.register_hook("message.pre_send", app, handler, 0, HookKind::Filter));
    store.set_auth_answer("gone", {.signed_in = true});
    store.set_auth_answer("stays", {.signed_in = true});
    // The manifest is cached under slug and version, so the removal has to clear a key that is
    // longer than the slug alone.
    store.cache_manifest("gone:1.0.0", *find_plugin(store, "gone"));
    store.set_env_overrides("gone", {{"TOKEN_NAME", "v"}});
    fs::create_directories(plugin_data_dir(store, "gone"));

    // The registry is an optional argument; the other tests leave it out and only the folders and
    // the store are involved.
    ASSERT_TRUE(remove_plugin(store, "gone", &hooks));
    const auto left = hooks.entries("message.pre_send");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].app, "stays");
    const auto now = std::chrono::steady_clock::now();
    // No value means the answer was forgotten, as opposed to being remembered as signed out.
    EXPECT_EQ(store.cached_auth("gone", now), std::nullopt);
    EXPECT_EQ(store.cached_auth("stays", now), std::optional<bool>(true));
    EXPECT_FALSE(store.cached_manifest("gone:1.0.0"));
    // Saved variables and the data folder outlive the plugin, so a later install under the same
    // slug can find them again.
    EXPECT_EQ(store.env_overrides("gone").size(), 1u);
    EXPECT_TRUE(present(plugin_data_dir(store, "gone")));
}

}  // namespace
}  // namespace orvo::qapp
