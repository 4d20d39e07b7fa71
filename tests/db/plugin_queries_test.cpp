// The plugin registry and plugin settings on a migrated database: package
// registration and its refresh, reference resolution, the three ways of
// addressing a setting, skill secrets, and the refusal of empty slugs.
#include <gtest/gtest.h>

#include "db/plugin_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// Each test gets a new fixture object. The helpers derive most columns from the slug and version,
// so a test can predict what a registered row must hold.
class PluginQueries : public QueryTest {
protected:
    // For slug "weather" and version "1.0.0" this passes the display name "Display weather", the
    // path "/bin/weather" and the hash "hash-1.0.0". Since the hash depends on the version alone,
    // calling it again with another version shows whether the row was refreshed.
    void install(std::string_view slug, std::string_view version = "1.0.0") {
        must(upsert_installed_plugin(store(), slug, "Display " + std::string(slug), version, "acme", "/bin/" + std::string(slug),
                                     "hash-" + std::string(version), "verified"));
    }
    // A missing row is recorded as a failure without ending the test. The default row returned in
    // its place lets the caller's comparisons run without reading an empty optional.
    PluginRegistryRow by_slug(std::string_view slug) {
        auto r = must(get_plugin_by_slug(store(), slug));
        EXPECT_TRUE(r.has_value()) << slug;
        return r.value_or(PluginRegistryRow{});
    }
    // A seeded built-in plugin: its id and name.
    std::pair<std::string, std::string> builtin() {
        // Both queries use the same filter and order, so the id and the name come from the same
        // row. Without the ordering the two could be taken from different plugins.
        return {text("SELECT id FROM plugin_registry WHERE id LIKE 'builtin-%' ORDER BY id LIMIT 1"),
                text("SELECT name FROM plugin_registry WHERE id LIKE 'builtin-%' ORDER BY id LIMIT 1")};
    }
};

TEST_F(PluginQueries, AnInstalledPackageIsRegisteredAndRefreshedBySlug) {
    EXPECT_TRUE(must(list_registered_plugins(store())).empty());  // seeded rows have no slug
    install("weather");
    auto p = by_slug("weather");
    EXPECT_EQ(p.id, "qapp-weather");
    EXPECT_EQ(p.name, "weather");
    EXPECT_EQ(p.plugin_type, "qapp");
    EXPECT_EQ(p.display_name, "Display weather");
    EXPECT_EQ(p.is_enabled, 1);
    EXPECT_EQ(p.is_installed, 1);
    EXPECT_EQ(p.connection_status, "connected");
    EXPECT_EQ(p.settings_manifest, "{}");
    EXPECT_EQ(p.metadata, "{}");
    EXPECT_EQ(p.source, "installed");
    EXPECT_EQ(p.signature_status, "verified");
    EXPECT_EQ(p.created_at, p.updated_at);
    // The bound shows that a clock time was written and not a zero or another small default.
    EXPECT_GT(p.created_at, 1'600'000'000);

    // These columns are moved away from what the first install wrote, so the second install
    // reveals which of them it writes. Setting the times to 100 also lets the later check on
    // updated_at hold when both installs fall within the same second.
    sql("UPDATE plugin_registry SET is_enabled = 0, is_installed = 0, description = 'kept', created_at = 100, "
        "updated_at = 100 WHERE id = 'qapp-weather'");
    install("weather", "2.0.0");
    auto q = by_slug("weather");
    EXPECT_EQ(q.version, "2.0.0");
    EXPECT_EQ(q.manifest_hash, "hash-2.0.0");
    EXPECT_EQ(q.is_enabled, 0);  // a disabled plugin stays disabled through an update
    // The refresh writes is_installed again, unlike is_enabled: it was set to 0 above and comes
    // back as 1.
    EXPECT_EQ(q.is_installed, 1);
    EXPECT_EQ(q.description, "kept");
    EXPECT_EQ(q.created_at, 100);
    EXPECT_GT(q.updated_at, 100);

    // "alpha" is installed last but listed first, so the list does not follow insertion order.
    install("alpha");
    std::vector<std::string> slugs;
    for (const auto& r : must(list_registered_plugins(store()))) slugs.push_back(r.slug);
    EXPECT_EQ(slugs, (std::vector<std::string>{"alpha", "weather"}));
    EXPECT_FALSE(must(get_plugin_by_slug(store(), "nope")).has_value());
}

TEST_F(PluginQueries, EmptySlugsAreRefused) {
    // An empty slug is an error of its own kind. An unknown but well-formed slug, such as "nope"
    // in the test above, succeeds with an empty optional.
    auto read = get_plugin_by_slug(store(), "");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), CoreError::Kind::Validation);
    auto write = upsert_installed_plugin(store(), "", "x", "1", "a", "/b", "h", "unverified");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind(), CoreError::Kind::Validation);
    // Package ids are "qapp-" followed by the slug, so a write that got through with an empty slug
    // would have left the id "qapp-".
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_registry WHERE id = 'qapp-'"), 0);
}

TEST_F(PluginQueries, APackageNamedLikeASeededPluginIsAConstraintFailure) {
    auto [id, name] = builtin();
    // An empty name would be refused as an invalid slug, and the unique constraint below would
    // never be reached.
    ASSERT_FALSE(name.empty());
    // A package takes its slug as its name, and names are unique across the registry. The seeded
    // row has no slug to match, so the write is not treated as a refresh of that row and fails on
    // the name instead.
    auto r = upsert_installed_plugin(store(), name, "x", "1", "a", "/b", "h", "unverified");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(r.error().message(), "UNIQUE constraint failed: plugin_registry.name");
}

TEST_F(PluginQueries, ReferencesResolveToPackageThenBuiltInThenTheCandidate) {
    auto [builtin_id, builtin_name] = builtin();
    install("weather");
    // The slug differs from the name on purpose: looking up "sluggy" as a slug finds nothing, and
    // the name match is passed over because the row has a slug.
    sql("INSERT INTO plugin_registry (id, name, plugin_type, slug) VALUES ('x-1', 'sluggy', 'qapp', 'other-slug')");
    struct Case {
        std::string ref;
        std::string expected;
    };
    // The last two cases yield ids that no row carries. Resolution itself does not fail for them,
    // so a resolved id is no proof that the plugin exists.
    const Case cases[] = {
        {"weather", "qapp-weather"},
        {builtin_name, builtin_id},
        {"sluggy", "qapp-sluggy"},  // a named row with a slug does not count
        {"unknown", "qapp-unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(must(resolve_plugin_id(store(), c.ref)), c.expected) << c.ref;
}

TEST_F(PluginQueries, SettingsByReferenceUseTheResolvedIdAndKeepTheFirstCreation) {
    install("weather");
    EXPECT_TRUE(must(get_plugin_settings(store(), "unknown")).empty());
    must(upsert_plugin_setting(store(), "weather", "units", "metric", false));
    // Backdating separates the two writes. If the next upsert replaced the whole row, created_at
    // would no longer be 100, and updated_at must move past 100 even within the same second.
    sql("UPDATE plugin_settings SET created_at = 100, updated_at = 100");
    must(upsert_plugin_setting(store(), "weather", "units", "enc:abc", true));
    must(upsert_plugin_setting(store(), "weather", "api", "k", false));
    auto rows = must(get_plugin_settings(store(), "weather"));
    // Three writes give two rows, because the second write of "units" updates the first. "api"
    // comes first although it was written last, as the rows are ordered by key.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].setting_key, "api");
    // On this path the row id is built from the resolved plugin id, a colon and the key.
    EXPECT_EQ(rows[1].id, "qapp-weather:units");
    EXPECT_EQ(rows[1].plugin_id, "qapp-weather");
    EXPECT_EQ(rows[1].setting_value, "enc:abc");
    EXPECT_EQ(rows[1].is_secret, 1);
    EXPECT_EQ(rows[1].created_at, 100);
    EXPECT_GT(rows[1].updated_at, 100);

    // "unknown" resolves to the candidate id "qapp-unknown". No registry row has that id, so the
    // foreign key refuses the setting.
    auto orphan = upsert_plugin_setting(store(), "unknown", "k", "v", false);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");
}

TEST_F(PluginQueries, SettingsByNameReadSecretsOnlyWhenMarked) {
    install("weather");
    must(set_plugin_setting(store(), "weather", "units", "metric"));
    must(set_plugin_setting(store(), "weather", "units", "imperial"));
    EXPECT_EQ(must(get_plugin_setting(store(), "weather", "units")), "imperial");
    // Settings written by name get a 32-character id, not the "plugin:key" form. A count of 1 also
    // shows that the second write updated the row and added none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings WHERE length(id) = 32 AND is_secret = 0"), 1);
    // The secret read treats a plain setting as absent, so a caller cannot tell "not secret" from
    // "not there".
    EXPECT_FALSE(must(get_secret_plugin_setting(store(), "weather", "units")).has_value());
    EXPECT_FALSE(must(get_plugin_setting(store(), "weather", "nope")).has_value());

    // The row is created through the reference path and then written by name. Both reach the same
    // row, and the write by name changes the value but leaves the secret flag set.
    must(upsert_plugin_setting(store(), "weather", "token", "enc:t", true));
    must(set_plugin_setting(store(), "weather", "token", "enc:t2"));
    EXPECT_EQ(must(get_secret_plugin_setting(store(), "weather", "token")), "enc:t2");  // still secret
    EXPECT_EQ(must(get_plugin_setting(store(), "weather", "token")), "enc:t2");

    // An unknown name gives no plugin id at all, so the NOT NULL constraint fails here. The
    // reference path fails on the foreign key instead, because it always has a candidate id.
    auto orphan = set_plugin_setting(store(), "nobody", "k", "v");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(), "NOT NULL constraint failed: plugin_settings.plugin_id");
}

TEST_F(PluginQueries, SkillSecretsLiveUnderTheSkillRow) {
    EXPECT_TRUE(must(list_skill_secrets(store(), "mailer")).empty());
    must(set_skill_secret(store(), "mailer", "smtp_password", "enc:p"));
    must(set_skill_secret(store(), "mailer", "api_key", "enc:k"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_registry WHERE id = 'skill-mailer' AND plugin_type = 'skill' "
                    "AND name = 'mailer' AND slug = ''"),
              1);
    // The pairs come back in key order, although "smtp_password" was written first.
    EXPECT_EQ(must(list_skill_secrets(store(), "mailer")),
              (std::vector<std::pair<std::string, std::string>>{{"api_key", "enc:k"}, {"smtp_password", "enc:p"}}));
    EXPECT_EQ(must(get_secret_plugin_setting(store(), "mailer", "api_key")), "enc:k");

    // A key first written as a plain setting becomes a secret.
    must(set_plugin_setting(store(), "mailer", "token", "plain"));
    // This write sets the secret flag on an existing row, which set_plugin_setting leaves alone.
    // The key is reused, so the skill ends up with three secrets.
    must(set_skill_secret(store(), "mailer", "token", "enc:t"));
    EXPECT_EQ(must(get_secret_plugin_setting(store(), "mailer", "token")), "enc:t");
    EXPECT_EQ(must(list_skill_secrets(store(), "mailer")).size(), 3u);

    // Ensuring a skill that already has its row adds no second one.
    must(ensure_skill_plugin(store(), "mailer"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_registry WHERE name = 'mailer'"), 1);
    auto empty = set_skill_secret(store(), "", "k", "v");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), CoreError::Kind::Validation);
}

// The guarded write refuses a key that holds a plain setting and leaves it
// as it was; the removal takes secrets only.
TEST_F(PluginQueries, AGuardedSkillSecretNeverReplacesAPlainSetting) {
    // True means that the value was written, both for a new key and for one that already holds a
    // secret.
    EXPECT_TRUE(must(set_skill_secret_unless_plain(store(), "mailer", "api_key", "enc:1")));
    EXPECT_TRUE(must(set_skill_secret_unless_plain(store(), "mailer", "api_key", "enc:2")));
    EXPECT_EQ(must(list_skill_secrets(store(), "mailer")),
              (std::vector<std::pair<std::string, std::string>>{{"api_key", "enc:2"}}));

    must(set_plugin_setting(store(), "mailer", "units", "metric"));
    // The refusal is a successful result holding false, not an error, so callers have to look at
    // the value.
    EXPECT_FALSE(must(set_skill_secret_unless_plain(store(), "mailer", "units", "enc:x")));
    EXPECT_EQ(must(get_plugin_setting(store(), "mailer", "units")), "metric");
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings WHERE setting_key = 'units' AND is_secret = 0"), 1);

    EXPECT_FALSE(must(delete_skill_secret(store(), "mailer", "units")));
    EXPECT_EQ(must(get_plugin_setting(store(), "mailer", "units")), "metric");
    EXPECT_TRUE(must(delete_skill_secret(store(), "mailer", "api_key")));
    // The second removal finds nothing and reports false, the same answer as for the plain setting
    // above.
    EXPECT_FALSE(must(delete_skill_secret(store(), "mailer", "api_key")));
    EXPECT_TRUE(must(list_skill_secrets(store(), "mailer")).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_registry WHERE id = 'skill-mailer'"), 1);  // the row stays
}

TEST_F(PluginQueries, ASkillNamedLikeAnotherRowGetsNoRowAndNoSecret) {
    install("weather");  // the name "weather" is taken by the package row
    // The call succeeds although it creates no row, so success does not promise that the skill's
    // row exists.
    must(ensure_skill_plugin(store(), "weather"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_registry WHERE id = 'skill-weather'"), 0);
    // The secret is addressed to "skill-weather", which has no row. It therefore fails on the
    // foreign key and does not end up under the package that owns the name.
    auto r = set_skill_secret(store(), "weather", "k", "v");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace orvo::db::test
