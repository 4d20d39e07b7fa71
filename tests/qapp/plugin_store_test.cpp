/*
 * Exercises how PluginStore lookups find plugins on disk. Two layouts are in play: a flat folder
 * per slug under the user root, and a folder per version below the slug under the installed root.
 * SetUp fills the installed root with three usable versions of one tool and two that must be
 * ignored, and the tests query that through single lookups, requirement lookups, listings and the
 * PATH text. A matching user copy comes first, and names that are not a single folder or manifests
 * that do not parse yield nothing.
 */
#include "qapp/plugins/plugin_store.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;

using test_plugins::manifest;

void write_exe(const test::TempDir& tmp, const std::string& rel) {
    test_plugins::write_exe(tmp, rel, "#!/bin/sh\nexit 0\n");
}

// Writes the versioned layout, root/slug/version, with the manifest and an executable named after
// the slug side by side.
void add_version(const test::TempDir& tmp, const std::string& root, const std::string& slug, const std::string& v) {
    tmp.write(root + "/" + slug + "/" + v + "/plugin.json", manifest(slug, v));
    write_exe(tmp, root + "/" + slug + "/" + v + "/" + slug);
}

class PluginStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "user");
        fs::create_directories(tmp / "installed");
        // Created out of order, and chosen so that comparing text would go wrong: as text "1.10.0"
        // sorts before "1.2.0", as a version it is the highest.
        for (const char* v : {"1.2.0", "1.10.0", "1.9.3"}) add_version(tmp, "installed", "tool", v);
        // Leftovers of an install and a quarantined version are never seen.
        add_version(tmp, "installed", "tool", "1.3.0.staging");
        // Higher than the rest, so any lookup that overlooked the marker file written next would
        // return it.
        add_version(tmp, "installed", "tool", "2.0.0");
        tmp.write("installed/tool/2.0.0/.quarantined", "");
    }
    fs::path exe(const std::string& v) { return tmp / "installed" / "tool" / v / "tool"; }

    test::TempDir tmp;
    PluginStore store{tmp / "user", tmp / "installed", tmp / "data"};
};

// "<1.10" leaves 1.9.3 as the best match and "~1.2" stays within 1.2. ">=2" fits only the
// quarantined version and "=1.3.0" only the staging leftover, so both find nothing. A requirement
// that cannot be parsed, ">=abc", also finds nothing instead of matching everything, while an
// empty one acts like "*".
TEST_F(PluginStoreTest, VersionLookupsTakeTheHighestMatchingVersion) {
    struct Case {
        const char* requirement;
        std::optional<std::string> version;
    } cases[] = {
        {"*", "1.10.0"}, {"", "1.10.0"}, {"<1.10", "1.9.3"}, {"~1.2", "1.2.0"}, {">=2", std::nullopt},
        {">=abc", std::nullopt}, {"=1.3.0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = find_plugin_version(store, "tool", c.requirement);
        if (c.version) EXPECT_EQ(found, exe(*c.version)) << c.requirement;
        else EXPECT_FALSE(found) << c.requirement;
    }
    // Without a requirement the lookup settles on the same highest usable version.
    EXPECT_EQ(find_plugin(store, "tool")->version, "1.10.0");
}

TEST_F(PluginStoreTest, ListingSkipsLeftoversAndQuarantineAndSortsByVersion) {
    auto list = list_plugins(store);
    std::vector<std::string> versions;
    for (const auto& e : list) {
        EXPECT_EQ(e.slug, "tool");
        EXPECT_EQ(e.source, "installed");
        versions.push_back(core::to_string(e.version));
    }
    EXPECT_EQ(versions, (std::vector<std::string>{"1.2.0", "1.9.3", "1.10.0"}));
}

TEST_F(PluginStoreTest, TheUserFolderShadowsTheInstalledOne) {
    // A flat copy with a lower version than the installed ones, so preferring it can only be due
    // to its folder and not to its number.
    tmp.write("user/tool/plugin.json", manifest("tool", "0.1.0", R"(,"auth":{"type":"env","env":{"A":"1"}})"));
    write_exe(tmp, "user/tool/tool");
    EXPECT_EQ(find_plugin(store, "tool")->version, "0.1.0");
    EXPECT_EQ(find_plugin_version(store, "tool", "*"), tmp / "user" / "tool" / "tool");
    // A flat plugin that misses the requirement gives way to the installed versions.
    EXPECT_EQ(find_plugin_version(store, "tool", "^1"), exe("1.10.0"));
    EXPECT_EQ(plugin_env_sources(store, "tool").auth_env, (EnvMap{{"A", "1"}}));
    EXPECT_EQ(list_plugins(store).front().source, "user");
    const fs::path v = tmp / "installed" / "tool";
    // The given PATH stays in front, so plugin folders cannot hide system programs. The user
    // folder follows, then the installed versions in ascending order.
    EXPECT_EQ(build_plugin_path_env(store, "/usr/bin"), "/usr/bin:" + (tmp / "user" / "tool").string() + ":" +
                                                            (v / "1.2.0").string() + ":" + (v / "1.9.3").string() +
                                                            ":" + (v / "1.10.0").string());
}

TEST_F(PluginStoreTest, NamesThatAreNotOneFolderFindNothing) {
    tmp.write("tool/plugin.json", manifest("tool", "1.0.0"));
    // Seen from the user folder, "../installed/tool" leads to a plugin that really exists, so
    // finding nothing shows that the name itself was turned down.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "../installed/tool", std::string("..\0x", 4), "a\\b", "t\nx"}) {
        EXPECT_FALSE(is_plain_plugin_name(name));
        EXPECT_FALSE(find_plugin_in_dir(tmp / "user", name));
        EXPECT_FALSE(find_plugin_version_in_dir(tmp / "installed", name, "*"));
    }
}

TEST_F(PluginStoreTest, BrokenManifestsCountAsAbsent) {
    // Valid JSON, but with the slug as its only field. The executable is in place, so the manifest
    // alone makes the plugin count as absent.
    tmp.write("user/broken/plugin.json", R"({"slug":"broken"})");
    write_exe(tmp, "user/broken/broken");
    EXPECT_FALSE(find_plugin(store, "broken"));
    EXPECT_FALSE(find_plugin_version(store, "broken", "*"));
    EXPECT_FALSE(find_plugin(store, "missing"));
    // An unknown slug gives an empty list here, so callers need not check for the plugin first.
    EXPECT_TRUE(plugin_dependencies(store, "missing").empty());
}

// Letters are raised to upper case, hyphens become underscores, and "_BIN" is added at the end.
TEST(PluginStoreNames, BinVariableNames) {
    EXPECT_EQ(bin_env_var_name("my-tool"), "MY_TOOL_BIN");
    EXPECT_EQ(bin_env_var_name("jq"), "JQ_BIN");
}

}  // namespace
}  // namespace orvo::qapp
