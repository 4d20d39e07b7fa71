// Installed-item updates (versions, the waiting flag, the global
// preferences and the log), channel bindings with their config reader, and
// per-agent plugin accounts, on a migrated database.
#include <gtest/gtest.h>

#include "db/artifact_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using Strings = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

// Rows are made by recording a local version with local() and read back by pref(), which selects
// the columns itself. The plugin account fixture further down builds on this class.
class ArtifactQueries : public QueryTest {
protected:
    // Reads one item by id and type straight from the table, name included, since
    // list_artifact_update_prefs() leaves the name out. A missing row fails the test and yields a
    // default value.
    ArtifactUpdatePref pref(std::string_view id, std::string_view type = "agent") {
        auto conn = get_conn(store());
        auto r = (*conn)->query_one(
            "SELECT auto_update, local_version, remote_version, last_checked_at, update_available, name "
            "FROM artifact_update_prefs WHERE artifact_id = ?1 AND artifact_type = ?2",
            {id, type}, [&](const Row& row) -> DbResult<ArtifactUpdatePref> {
                RowReader r(row);
                // The indexes follow the order of the SELECT, and the values follow the order of
                // the struct's fields. Changing either one means changing both places.
                ArtifactUpdatePref p{std::string(id), std::string(type), r.i64(0), r.string(1), r.string(2),
                                     r.i64(3), r.i64(4), r.opt_string(5)};
                return r.finish(std::move(p));
            });
        EXPECT_TRUE(r) << id;
        return r ? *r : ArtifactUpdatePref{};
    }
    void local(std::string_view id, std::string_view version, std::string_view type = "agent") {
        ASSERT_TRUE(record_artifact_local_version(store(), id, type, version));
    }
};

// ---------------------------------------------------------------- versions

TEST_F(ArtifactQueries, AFirstRecordingStartsManualWithNothingWaiting) {
    local("a1", "1.0.0");
    ArtifactUpdatePref p = pref("a1");
    EXPECT_EQ(p.auto_update, 0);
    EXPECT_EQ(p.update_available, 0);
    EXPECT_EQ(p.remote_version, "");
    EXPECT_EQ(p.name, std::nullopt);
    EXPECT_GT(p.last_checked_at, 0);
}

// The flag stays only for a remote version newer than the recorded one:
// by version precedence when both are versions, by text otherwise.
TEST_F(ArtifactQueries, TheWaitingFlagFollowsANewerRemoteVersion) {
    struct Case {
        const char* remote;
        const char* local;
        std::int64_t waiting;
    };
    // "1.10.0" is newer than "1.9.0" because the parts compare as numbers; as text it would be
    // older. A beta comes before its release. "nightly" is no version, so text decides: 'n' sorts
    // after '1' and the update waits. An empty remote version never waits, even against "9.9.9".
    for (const Case& c : {Case{"1.2.0", "1.2.0", 0}, Case{"1.2.0", "1.1.0", 1}, Case{"1.2.0", "1.3.0", 0},
                          Case{"1.10.0", "1.9.0", 1}, Case{"1.0.0-beta", "1.0.0", 0}, Case{"1.0.0", "1.0.0-beta", 1},
                          Case{"", "9.9.9", 0}, Case{"nightly", "1.0.0", 1}, Case{"nightly", "nightly", 0}}) {
        // Makes sure the row exists and resets the recorded version, so each case starts alike.
        // The update below then plants known values, and the second recording is the one under
        // test.
        local("a1", "0.0.1");
        sql("UPDATE artifact_update_prefs SET remote_version = ?1, auto_update = 1, name = 'N', last_checked_at = 7",
            {c.remote});
        local("a1", c.local);
        ArtifactUpdatePref p = pref("a1");
        EXPECT_EQ(p.update_available, c.waiting) << c.remote << " vs " << c.local;
        EXPECT_EQ(p.local_version, c.local);
        // Recording a version again touches only the version and the flag. The switch, the name,
        // the remote version and the time 7 of the last check all stay.
        EXPECT_EQ(p.auto_update, 1);
        EXPECT_EQ(p.name, "N");
        EXPECT_EQ(p.last_checked_at, 7);
        EXPECT_EQ(p.remote_version, c.remote);
    }
}

TEST_F(ArtifactQueries, FoundUpdatesAreListedAndClearedOnce) {
    local("b", "1", "skill");
    local("a", "1", "skill");
    local("z", "1", "agent");
    local("quiet", "1", "agent");
    // "quiet" gets no update, so it must be missing from the waiting list but present in the full
    // one.
    for (auto [id, type] : {std::pair{"b", "skill"}, {"a", "skill"}, {"z", "agent"}})
        ASSERT_TRUE(record_artifact_update_found(store(), id, type, "2", std::string("Name ") + id));
    auto waiting = list_available_artifact_updates(store());
    ASSERT_TRUE(waiting);
    Strings keys;
    // The expected keys are ordered by type and then by id, although the rows were stored as b, a,
    // z.
    for (auto& p : *waiting) keys.push_back(p.artifact_type + "/" + p.artifact_id + "/" + p.name.value_or("-"));
    EXPECT_EQ(keys, (Strings{"agent/z/Name z", "skill/a/Name a", "skill/b/Name b"}));

    auto all = list_artifact_update_prefs(store());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    // The full list does not carry the names, even for the three rows that have one stored. Only
    // the list of waiting updates returns them.
    for (auto& p : *all) EXPECT_EQ(p.name, std::nullopt);

    // The result tells whether this call cleared a waiting flag, so it is true once, then false,
    // and also false for an item without a row. Of several callers only the first one sees true.
    EXPECT_TRUE(*clear_artifact_update_available(store(), "z", "agent"));
    EXPECT_FALSE(*clear_artifact_update_available(store(), "z", "agent"));
    EXPECT_FALSE(*clear_artifact_update_available(store(), "never", "agent"));
    ASSERT_TRUE(mark_artifact_update_available(store(), "z", "agent"));
    EXPECT_EQ(pref("z").update_available, 1);
}

TEST_F(ArtifactQueries, WritesOnItemsWithoutARowCreateNothing) {
    // All of these succeed without a row and insert none. A row comes into being only through
    // record_artifact_local_version(), so that has to be called before the others have an effect.
    for (auto r : {set_artifact_auto_update(store(), "x", "plugin", true),
                   mark_artifact_update_available(store(), "x", "plugin"),
                   record_artifact_update_found(store(), "x", "plugin", "2", "X"),
                   delete_artifact_update_pref(store(), "x", "plugin")})
        EXPECT_TRUE(r);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_update_prefs"), 0);
    local("x", "1", "plugin");
    ASSERT_TRUE(set_artifact_auto_update(store(), "x", "plugin", true));
    EXPECT_EQ(pref("x", "plugin").auto_update, 1);
    ASSERT_TRUE(delete_artifact_update_pref(store(), "x", "plugin"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_update_prefs"), 0);
}

TEST_F(ArtifactQueries, HistoryEntriesAppend) {
    ArtifactUpdateHistoryEntry e{"a1", "agent", "A", "1", "2", "applied", ""};
    ASSERT_TRUE(insert_artifact_update_history(store(), e));
    // The same entry is inserted twice with another status. Both rows stay, because the log only
    // appends and does not replace an earlier result for the item.
    e.status = "failed";
    e.detail = "checksum mismatch";
    ASSERT_TRUE(insert_artifact_update_history(store(), e));
    EXPECT_EQ(texts("SELECT id || ':' || status || ':' || detail FROM artifact_update_history ORDER BY id"),
              (Strings{"1:applied:", "2:failed:checksum mismatch"}));
    // The entry passed in has no time, so applied_at is filled in on insertion. The comparison
    // gives 1 only if the smallest time, and so both, is above 0.
    EXPECT_EQ(count("SELECT MIN(applied_at) > 0 FROM artifact_update_history"), 1);
}

// ---------------------------------------------------------------- global preferences

TEST_F(ArtifactQueries, TheStoredPreferencesReadByTheKeyRules) {
    // The settings of a freshly migrated database: every kind switched on, with an interval of 6
    // hours.
    EXPECT_EQ(*get_artifact_update_settings(store()), (ArtifactUpdateSettings{true, true, true, true, 6}));
    struct Case {
        const char* stored;
        std::optional<ArtifactUpdateSettings> expected;  // absent: an error
    };
    // The interval may be spelled in either way but not in both, a missing "connectors" reads as
    // true, unknown keys are ignored, and 0 is a valid interval. A missing "agents", a negative or
    // fractional interval, 4294967296 (one above the largest unsigned 32-bit value), a number for
    // a switch and text after the object are errors.
    for (const Case& c : {
             Case{R"({"agents":false,"skills":true,"plugins":true,"check_interval_hours":12})",
                  ArtifactUpdateSettings{false, true, true, true, 12}},
             Case{R"( {"agents":true,"skills":false,"plugins":true,"connectors":false,"checkIntervalHours":0,"x":[1]} )",
                  ArtifactUpdateSettings{true, false, true, false, 0}},
             Case{R"({"skills":true,"plugins":true,"checkIntervalHours":6})", std::nullopt},
             Case{R"({"agents":true,"skills":true,"plugins":true,"checkIntervalHours":6,"check_interval_hours":6})",
                  std::nullopt},
             Case{R"({"agents":true,"skills":true,"plugins":true,"checkIntervalHours":-1})", std::nullopt},
             Case{R"({"agents":true,"skills":true,"plugins":true,"checkIntervalHours":4294967296})", std::nullopt},
             Case{R"({"agents":true,"skills":true,"plugins":true,"checkIntervalHours":6.5})", std::nullopt},
             Case{R"({"agents":1,"skills":true,"plugins":true,"checkIntervalHours":6})", std::nullopt},
             Case{R"({"agents":true,"skills":true,"plugins":true,"checkIntervalHours":6} x)", std::nullopt},
         }) {
        sql("UPDATE settings SET auto_update_artifacts = ?1", {c.stored});
        auto got = get_artifact_update_settings(store());
        if (c.expected) {
            ASSERT_TRUE(got) << c.stored << ": " << got.error().to_string();
            EXPECT_EQ(*got, *c.expected) << c.stored;
        } else {
            ASSERT_FALSE(got) << c.stored;
            EXPECT_TRUE(got.error().to_string().starts_with("database error: ")) << got.error().to_string();
            // Errors give a position inside the stored text, which helps to find the bad key. The
            // exact column is not fixed by the test.
            EXPECT_NE(got.error().to_string().find(" at line 1 column "), std::string::npos)
                << got.error().to_string();
        }
    }
    sql("UPDATE settings SET auto_update_artifacts = '{\"skills\":true,\"plugins\":true,\"checkIntervalHours\":6}'");
    // Forty characters end just inside " at", so the message is checked without its position.
    EXPECT_EQ(get_artifact_update_settings(store()).error().to_string().substr(0, 40),
              "database error: missing field `agents` a");
    // Without a settings row the defaults apply. A stored text that cannot be read is an error
    // instead and does not fall back to them.
    sql("DELETE FROM settings");
    EXPECT_EQ(*get_artifact_update_settings(store()), (ArtifactUpdateSettings{true, true, true, true, 6}));
    // Writing always uses the spelling checkIntervalHours and always includes connectors, so older
    // spellings disappear once the settings are saved.
    EXPECT_EQ(artifact_update_settings_json({false, true, true, false, 12}),
              R"({"agents":false,"skills":true,"plugins":true,"connectors":false,"checkIntervalHours":12})");
}

// ---------------------------------------------------------------- channel bindings

TEST(ChannelBindingConfig, OnlyAnObjectOfTextsReads) {
    struct Case {
        const char* text;
        Map expected;
    };
    // A config that does not fit gives an empty map, not an error, and nothing is kept in part:
    // one number among the values drops the valid "K" too. With a repeated key the last value
    // wins. An empty result can therefore mean either "{}" or an unreadable text.
    for (const Case& c : {
             Case{"{}", {}},
             Case{R"({"BOT_TOKEN":"t","APP_ID":"a\u0041"})", {{"APP_ID", "aA"}, {"BOT_TOKEN", "t"}}},
             Case{" \t\n{\"K\":\"v\"}\r\n ", {{"K", "v"}}},
             Case{R"({"K":"one","K":"two"})", {{"K", "two"}}},
             Case{R"({"K":"v","N":1})", {}},
             Case{R"({"K":"v",})", {}},
             Case{R"({"K":"v"} x)", {}},
             Case{R"(["K"])", {}},
             Case{"null", {}},
             Case{"", {}},
         }) {
        EXPECT_EQ(parse_channel_binding_config(c.text), c.expected) << c.text;
    }
}

TEST_F(ArtifactQueries, BindingsOfOneAgentAreListedWithTheirConfig) {
    // Leaves out the switch and the config, so the table's defaults apply: enabled, with an empty
    // config.
    sql("INSERT INTO channel_bindings (agent_id, plugin_slug) VALUES ('a1', 'slack')");
    // A disabled binding is still listed, a broken config reads as empty without hiding its
    // binding, and the binding of a2 must not appear.
    sql("INSERT INTO channel_bindings (agent_id, plugin_slug, is_enabled, config) "
        "VALUES ('a1', 'discord', 0, '{\"TOKEN\":\"x\"}'), ('a1', 'tg', 1, 'broken'), ('a2', 'slack', 1, '{}')");
    auto list = list_channel_bindings(store(), "a1");
    ASSERT_TRUE(list) << list.error().to_string();
    // Collected by slug so that the test does not depend on the order of the list.
    std::map<std::string, ChannelBinding> by_slug;
    for (auto& b : *list) by_slug[b.plugin_slug] = b;
    ASSERT_EQ(by_slug.size(), 3u);
    EXPECT_TRUE(by_slug["slack"].is_enabled);
    EXPECT_TRUE(by_slug["slack"].config.empty());
    EXPECT_FALSE(by_slug["discord"].is_enabled);
    EXPECT_EQ(by_slug["discord"].config, (Map{{"TOKEN", "x"}}));
    EXPECT_TRUE(by_slug["tg"].config.empty());
    EXPECT_TRUE(list_channel_bindings(store(), "nobody")->empty());

    // The value is 2 to the power of 32, too large for a 32-bit integer. It is reported instead of
    // being cut down to 0, and it fails the whole list, whereas the broken config above did not.
    sql("UPDATE channel_bindings SET is_enabled = 4294967296 WHERE plugin_slug = 'tg'");
    auto bad = list_channel_bindings(store(), "a1");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("database error: Integer 4294967296 out of range"))
        << bad.error().to_string();
}

// ---------------------------------------------------------------- plugin accounts

class PluginAccountQueries : public ArtifactQueries {
protected:
    // The directory matters only to the test that moves it, so the others take the default.
    void add(std::string_view id, std::string_view agent, std::string_view plugin, std::string_view label,
             std::string_view dir = "/d") {
        auto r = add_plugin_account_profile(store(), id, agent, plugin, label, dir);
        ASSERT_TRUE(r) << r.error().to_string();
    }
    // Always asks for agent A and plugin "mail". An absent label asks for the primary account, and
    // finding nothing is a success with an empty value.
    std::optional<std::string> find(std::optional<std::string_view> label) {
        auto r = find_plugin_account_profile(store(), "A", "mail", label);
        EXPECT_TRUE(r) << r.error().to_string();
        if (!r || !*r) return std::nullopt;
        return (*r)->id;
    }
    // Turns each account into "plugin:label", with a star for the primary, so one comparison
    // checks the order and the primary mark together.
    static Strings labels(const types::Result<std::vector<PluginAccountProfile>>& r) {
        EXPECT_TRUE(r);
        Strings out;
        if (r)
            for (auto& p : *r) out.push_back(p.plugin_slug + ":" + p.account_label + (p.is_primary ? "*" : ""));
        return out;
    }
};

TEST_F(PluginAccountQueries, TheFirstAccountOfAPairIsItsPrimary) {
    // A pair is an agent with a plugin: p1, p3 and p4 are each the first of theirs, and p2 is the
    // second of A with mail. In the lists the primary comes first, so zoe stands before adam;
    // across plugins the slug sorts first, so cal precedes mail.
    add("p1", "A", "mail", "zoe@x");
    add("p2", "A", "mail", "adam@x");
    add("p3", "A", "cal", "zoe@x");
    add("p4", "B", "mail", "bob@x");
    EXPECT_EQ(labels(list_plugin_account_profiles(store(), "A", "mail")), (Strings{"mail:zoe@x*", "mail:adam@x"}));
    EXPECT_EQ(labels(list_agent_plugin_account_profiles(store(), "A")),
              (Strings{"cal:zoe@x*", "mail:zoe@x*", "mail:adam@x"}));
}

TEST_F(PluginAccountQueries, ReAddingALabelOnlyMovesItsDirectory) {
    add("p1", "A", "mail", "zoe@x", "/old");
    add("p2", "A", "mail", "adam@x");
    ASSERT_TRUE(set_plugin_account_needs_reauth(store(), "p1", true));
    // Puts both times at 5, so a time that was kept can be told from one that was stamped again.
    sql("UPDATE plugin_account_profiles SET updated_at = 5, created_at = 5");
    add("p-new", "A", "mail", "zoe@x", "/new");
    // The new id "p-new" is dropped and the row keeps p1. In "11" the first digit is the primary
    // mark and the second needs_reauth, so moving the directory does not count as signing in
    // again.
    EXPECT_EQ(texts("SELECT id || '|' || config_dir || '|' || is_primary || needs_reauth || '|' || created_at "
                    "FROM plugin_account_profiles WHERE account_label = 'zoe@x'"),
              (Strings{"p1|/new|11|5"}));
    EXPECT_GT(count("SELECT updated_at FROM plugin_account_profiles WHERE id = 'p1'"), 5);
    // Only a repeated label is merged. A new label under an id already in use is an error, so ids
    // must be unique across accounts.
    auto clash = add_plugin_account_profile(store(), "p1", "A", "mail", "eve@x", "/e");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().to_string(), "database error: UNIQUE constraint failed: plugin_account_profiles.id");
}

TEST_F(PluginAccountQueries, FindingTakesTheExactLabelOrThePrimary) {
    EXPECT_EQ(find(std::nullopt), std::nullopt);
    add("p1", "A", "mail", "zoe@x");
    add("p2", "A", "mail", "bob@x");
    add("p3", "A", "mail", "adam@x");
    struct Case {
        std::optional<std::string_view> label;
        std::optional<std::string> id;
    };
    // A label must match exactly, including case. An unknown label finds nothing and does not fall
    // back to the primary, so a caller is not handed a different account from the one it named.
    for (const Case& c : {Case{std::nullopt, "p1"}, Case{"bob@x", "p2"}, Case{"BOB@x", std::nullopt},
                          Case{"carol@x", std::nullopt}})
        EXPECT_EQ(find(c.label), c.id) << c.label.value_or("(none)");
    // With the primary gone, the choice falls to p3, whose label adam@x sorts before bob@x, even
    // though p2 was added earlier.
    sql("DELETE FROM plugin_account_profiles WHERE id = 'p1'");
    EXPECT_EQ(find(std::nullopt), "p3");
}

TEST_F(PluginAccountQueries, SignInHealthMovesThroughItsStates) {
    add("p1", "A", "mail", "zoe@x");
    // Two digits: needs_reauth, then reauth_notified. The table holds a single account, so no
    // condition is needed.
    auto flags = [&] { return text("SELECT needs_reauth || reauth_notified FROM plugin_account_profiles"); };
    ASSERT_TRUE(set_plugin_account_needs_reauth(store(), "p1", true));
    ASSERT_TRUE(set_plugin_account_needs_reauth(store(), "p1", true));
    EXPECT_EQ(flags(), "10");
    // Sets a known time to show that marking the notice as sent does not count as a change of the
    // account.
    sql("UPDATE plugin_account_profiles SET updated_at = 5");
    ASSERT_TRUE(mark_plugin_account_reauth_notified(store(), "p1"));
    EXPECT_EQ(flags(), "11");
    EXPECT_EQ(count("SELECT updated_at FROM plugin_account_profiles"), 5);
    // Reporting the same trouble again keeps the notified mark, so "11" stays. Only the return to
    // health clears both digits, after which a new failure starts again at "10".
    ASSERT_TRUE(set_plugin_account_needs_reauth(store(), "p1", true));
    EXPECT_EQ(flags(), "11");
    ASSERT_TRUE(set_plugin_account_needs_reauth(store(), "p1", false));
    EXPECT_EQ(flags(), "00");
    // Both calls succeed for an unknown id, so success does not show that the account exists.
    EXPECT_TRUE(set_plugin_account_needs_reauth(store(), "zz", true));
    EXPECT_TRUE(mark_plugin_account_reauth_notified(store(), "zz"));
    // The sign-in states leave the primary mark alone, so the account is still found without a
    // label.
    auto p = (*find_plugin_account_profile(store(), "A", "mail", std::nullopt))->is_primary;
    EXPECT_TRUE(p);
}

}  // namespace
}  // namespace orvo::db::test
