// The rules of plugin manifests before install, and the identity read from
// a package's archive.
#include <gtest/gtest.h>

#include "qapp/plugins/plugin_validation.h"
#include "support/qapp_packages.h"

namespace orvo::qapp {
namespace {

// A manifest that passes every rule, for the cases to break in one place. Its version also covers
// a fine point: leading zeros are allowed in build metadata such as "007", while a numeric
// pre-release part such as "01" is refused.
PluginManifest valid() {
    PluginManifest m;
    m.slug = "git-tools";
    m.version = "1.2.3-beta.1+build.007";
    m.platforms["linux-amd64"].binary_name = "git-tools";
    return m;
}

TEST(PluginManifestRules, FirstBrokenRuleDecides) {
    // A row is a label, an edit applied to a fresh valid manifest, and the message that edit
    // should lead to. Since the rest of the manifest is valid, the message can be traced back to
    // the edit.
    struct Case {
        const char* what;
        std::function<void(PluginManifest&)> change;
        std::string error;  // empty: valid
    };
    // Some rows sit on a boundary or break two rules at once. A slug of 64 bytes passes and 65
    // fails, with the actual length in the message. "a--" has both a hyphen at its end and two in
    // a row, and the rule about the ends is the one reported. The darwin rows add a second
    // platform beside the valid linux one, so checking just the first entry would not be enough.
    // "a..b" is refused although it is no path step, and the auth type is compared by exact case,
    // so "Env" still needs a login command.
    const Case cases[] = {
        {"valid", [](PluginManifest&) {}, ""},
        {"64-byte slug", [](PluginManifest& m) { m.slug = std::string(64, 'a'); }, ""},
        {"empty slug", [](PluginManifest& m) { m.slug = ""; }, "slug is required"},
        {"65-byte slug", [](PluginManifest& m) { m.slug = std::string(65, 'a'); }, "slug exceeds 64 characters: 65"},
        {"trailing hyphens", [](PluginManifest& m) { m.slug = "a--"; }, "slug must not start or end with a hyphen"},
        {"leading hyphen", [](PluginManifest& m) { m.slug = "-a"; }, "slug must not start or end with a hyphen"},
        {"double hyphen", [](PluginManifest& m) { m.slug = "a--b"; }, "slug must not contain consecutive hyphens"},
        {"upper case", [](PluginManifest& m) { m.slug = "Git"; },
         "slug must contain only lowercase letters, digits, and hyphens"},
        {"non-ASCII", [](PluginManifest& m) { m.slug = "gi\xc3\xa9"; },
         "slug must contain only lowercase letters, digits, and hyphens"},
        {"leading zero", [](PluginManifest& m) { m.version = "01.0.0"; }, "invalid semver version: '01.0.0'"},
        {"v prefix", [](PluginManifest& m) { m.version = "v1.0.0"; }, "invalid semver version: 'v1.0.0'"},
        {"partial", [](PluginManifest& m) { m.version = "1.0"; }, "invalid semver version: '1.0'"},
        {"pre-release zero", [](PluginManifest& m) { m.version = "1.0.0-01"; }, "invalid semver version: '1.0.0-01'"},
        {"no platforms", [](PluginManifest& m) { m.platforms.clear(); }, "at least one platform entry is required"},
        {"empty binary", [](PluginManifest& m) { m.platforms["linux-amd64"].binary_name = ""; },
         "binary_name is empty for platform 'linux-amd64'"},
        {"separator", [](PluginManifest& m) { m.platforms["darwin-arm64"].binary_name = "bin/tool"; },
         "binary_name contains path separator for platform 'darwin-arm64': 'bin/tool'"},
        {"backslash", [](PluginManifest& m) { m.platforms["linux-amd64"].binary_name = "a\\b"; },
         "binary_name contains path separator for platform 'linux-amd64': 'a\\b'"},
        {"traversal", [](PluginManifest& m) { m.platforms["linux-amd64"].binary_name = "a..b"; },
         "binary_name contains path traversal for platform 'linux-amd64': 'a..b'"},
        {"auth without login", [](PluginManifest& m) { m.auth.emplace().type = "oauth"; },
         "auth.commands.login is required when auth is declared (unless auth type is 'env')"},
        {"auth Env", [](PluginManifest& m) { m.auth.emplace().type = "Env"; },
         "auth.commands.login is required when auth is declared (unless auth type is 'env')"},
        {"auth env", [](PluginManifest& m) { m.auth.emplace().type = "env"; }, ""},
        {"event without name", [](PluginManifest& m) { m.events.emplace().push_back({"", "", "run", false}); },
         "event name is required"},
        {"event with slash", [](PluginManifest& m) { m.events.emplace().push_back({"a/b", "", "run", false}); },
         "event name contains path separator: 'a/b'"},
        {"event without command", [](PluginManifest& m) { m.events.emplace().push_back({"push", "", "", false}); },
         "event command is required for event 'push'"},
    };
    for (const auto& c : cases) {
        // A new copy per row, so one row's edit does not carry over into the next.
        PluginManifest m = valid();
        c.change(m);
        auto r = validate_plugin_manifest(m);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.what;
            // The whole message is compared, prefix included, so a manifest that fails for a
            // different reason than intended does not pass.
            EXPECT_EQ(r.error().display(), "plugin manifest validation failed: " + c.error) << c.what;
        }
    }
}

TEST(PluginIdentityRead, FromTheArchive) {
    // The nested sub/plugin.json comes first and holds no identity, so taking the first file of
    // that name would fail. The one at the root counts, with or without a leading "./", and the
    // unknown field "x" is ignored.
    auto ok = read_plugin_identity(
        test::make_tar_gz({{"sub/plugin.json", "{}"}, {"./plugin.json", R"({"slug":"a","version":"1.0.0","x":1})"}}));
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(*ok, (PluginIdentity{"a", "1.0.0"}));
    struct Case {
        std::vector<test::TarEntry> entries;
        std::string error;
    };
    // The three stages at which reading can stop: no manifest in the archive, a manifest that
    // parses but lacks its version, and bytes that are not text. The byte 0xff cannot occur in
    // UTF-8, and it is reported as such, not as broken JSON.
    const Case cases[] = {
        {{{"other", "x"}}, "not found: plugin.json not found in .qapp archive"},
        {{{"plugin.json", R"({"slug":"a"})"}}, "extraction error: invalid plugin.json: missing field `version`"},
        {{{"plugin.json", "\xff"}}, "extraction error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = read_plugin_identity(test::make_tar_gz(c.entries));
        ASSERT_FALSE(r);
        // Only the start of the message is compared, which leaves room for details after it, such
        // as the position a JSON parser reports.
        EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    }
}

}  // namespace
}  // namespace orvo::qapp
