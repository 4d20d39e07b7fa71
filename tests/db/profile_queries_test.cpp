// The local user, profiles, preferences, refresh tokens, the agent profile,
// surfaces, notifications and the settings row on a migrated database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/time.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;
using Strings = std::vector<std::string>;

// The clock the store's own times come from; time() reads a coarser one
// that can still show the previous second when SQLite already shows the next.
std::int64_t now() { return core::now_unix(); }

class ProfileQueries : public QueryTest {
protected:
    // Creates the user when there is none, so tests also call it to get an id that satisfies the
    // foreign keys on user_id. A failure is recorded and an empty string returned, which lets the
    // test go on to its own checks.
    std::string local_user() {
        auto id = ensure_local_user(store());
        EXPECT_TRUE(id) << id.error().to_string();
        return id ? *id : std::string();
    }
};

// ---------------------------------------------------------------- users

TEST_F(ProfileQueries, TheLocalUserIsCreatedOnceAsAnAdministrator) {
    std::string id = local_user();
    // The length of a UUID in text form with hyphens. The next check requires its letters to be
    // lower case.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << id;
    EXPECT_EQ(local_user(), id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
    // The four columns are joined into one text. The two bars in a row in the expected value stand
    // around the empty password hash.
    EXPECT_EQ(text("SELECT name || '|' || role || '|' || password_hash || '|' || email FROM users"),
              "Local User|admin||" + std::string(k_local_user_email));
    // The comparison yields 1 when it holds, so this single count checks that the time is stored
    // as an integer and that both times are equal.
    EXPECT_EQ(count("SELECT typeof(created_at) = 'integer' AND created_at = updated_at FROM users"), 1);
    // Nothing else comes with the user.
    auto profile = get_user_profile(store());
    auto prefs = get_user_preferences(store());
    // Both reads must succeed. Having no profile or preferences is an empty optional inside a
    // successful result.
    ASSERT_TRUE(profile && prefs);
    EXPECT_FALSE(profile->has_value());
    EXPECT_FALSE(prefs->has_value());
}

TEST_F(ProfileQueries, WithSeveralUsersOneExistingIdIsReturned) {
    // Both accounts exist before the first call, so the call has to pick one of them and must not
    // add a third user.
    sql("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@x.test', 'h'), ('u2', 'b@x.test', 'h')");
    std::string id = local_user();
    // Either id is accepted here. Which account wins, and by what order, is fixed by the next
    // test.
    EXPECT_TRUE(id == "u1" || id == "u2") << id;
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);
}

TEST_F(ProfileQueries, TheLocalUserIsChosenTheSameWayEveryTime) {
    struct Case {
        const char* rows;  // VALUES of (id, email, password_hash, role, created_at)
        const char* want;
    };
    // In the first case "z" wins with creation time 9 against 1, as an admin with an empty
    // password hash. In the second "b" is an admin too, but its hash is set, so it wins by age, 5
    // against 7. In the third both times are 3 and "y" wins because it was inserted first,
    // although "c" sorts before it.
    const Case cases[] = {
        // The built-in administrator wins over older accounts.
        {"('a', 'a@x.test', 'h', 'user', 1), ('z', 'z@x.test', '', 'admin', 9)", "z"},
        // Else the oldest account, then the first inserted; ids do not decide.
        {"('b', 'b@x.test', 'h', 'admin', 5), ('a', 'a@x.test', 'h', 'user', 7)", "b"},
        {"('y', 'y@x.test', 'h', 'user', 3), ('c', 'c@x.test', 'h', 'user', 3)", "y"},
    };
    for (const Case& c : cases) {
        // The cases share ids and addresses, "a" for example, so rows left from the case before
        // would collide with the next insert or compete in the choice.
        sql("DELETE FROM users");
        sql(std::string("INSERT INTO users (id, email, password_hash, role, created_at) VALUES ") + c.rows);
        EXPECT_EQ(local_user(), c.want) << c.rows;
        // The profile read is that user's, whichever row comes first.
        sql("INSERT INTO user_profiles (user_id, bio, created_at, updated_at) "
            "SELECT id, id, 1, 1 FROM users ORDER BY id");
        auto p = get_user_profile(store());
        ASSERT_TRUE(p && p->has_value()) << c.rows;
        // The bio holds the owner's id and so tells whose profile was read. In the second case the
        // profile of "a" is inserted first, yet that of "b" must be returned.
        EXPECT_EQ((*p)->bio, c.want);
        sql("DELETE FROM user_profiles");
    }
}

TEST_F(ProfileQueries, EmailsAreUniqueWithoutRegardToCase) {
    sql("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'Ada@X.test', 'h')");
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    // The statement runs directly on the connection because the test needs the failure itself. The
    // two addresses differ in letter case alone.
    auto r = (*conn)->execute("INSERT INTO users (id, email, password_hash) VALUES ('u2', 'ada@x.TEST', 'h')");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "UNIQUE constraint failed: users.email");
}

TEST_F(ProfileQueries, RefreshTokensAreStoredAndConflictsFail) {
    std::string user = local_user();
    ASSERT_TRUE(insert_refresh_token(store(), "t1", user, "hash1", 2000000000));
    // The expiry comes back exactly as given, so it is stored without conversion.
    EXPECT_EQ(count("SELECT expires_at FROM refresh_tokens WHERE id = 't1' AND token_hash = 'hash1'"), 2000000000);
    EXPECT_EQ(count("SELECT typeof(created_at) = 'integer' FROM refresh_tokens"), 1);

    struct Case {
        const char* what;
        const char* id;
        const char* user;
        const char* hash;
        const char* error;
    };
    // Each case breaks one constraint and keeps the other values valid, so the message can name
    // only that one. The pointers into user stay valid because the string outlives the loop.
    for (const Case& c : {
             Case{"same id", "t1", user.c_str(), "hash2", "database error: UNIQUE constraint failed: refresh_tokens.id"},
             Case{"same hash", "t2", user.c_str(), "hash1",
                  "database error: UNIQUE constraint failed: refresh_tokens.token_hash"},
             Case{"no such user", "t3", "nobody", "hash3", "database error: FOREIGN KEY constraint failed"},
         }) {
        auto r = insert_refresh_token(store(), c.id, c.user, c.hash, 1);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.error) << c.what;
    }
    // The one remaining row is the first token: none of the failed inserts left anything behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens"), 1);
}

// ---------------------------------------------------------------- profile writers

TEST_F(ProfileQueries, ApprovedCommandsRoundTripAndCreateTheProfileRow) {
    // Before a profile row exists the read gives an empty list, not an error.
    EXPECT_EQ(*get_approved_commands(store()), Strings{});
    const Strings commands = {"git status", "echo \"hi\"", "dir C:\\tmp", "tab\there", "bell\x07", "naïve ✓"};
    ASSERT_TRUE(set_approved_commands(store(), commands));
    // The expected value is a raw literal, so "\t" in it is a backslash and a letter, just as the
    // column holds them. The read further down must turn them back into a real tab.
    EXPECT_EQ(text("SELECT approved_commands FROM user_profiles"),
              R"(["git status","echo \"hi\"","dir C:\\tmp","tab\there","bell\u0007","naïve ✓"])");
    EXPECT_EQ(*get_approved_commands(store()), commands);
    auto profile = get_user_profile(store());
    ASSERT_TRUE(profile && profile->has_value());
    // This test inserts no profile row itself. The write above created one, and it belongs to the
    // local user.
    EXPECT_EQ((*profile)->user_id, local_user());
    EXPECT_EQ((*profile)->tool_permissions, "{}");
    EXPECT_GT((*profile)->created_at, 0);

    // Clearing the list stores an empty array in the existing row; the row is not removed.
    ASSERT_TRUE(set_approved_commands(store(), {}));
    EXPECT_EQ(text("SELECT approved_commands FROM user_profiles"), "[]");
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_profiles"), 1);
}

TEST_F(ProfileQueries, ApprovedCommandsThatAreNotAnArrayOfStringsReadAsEmpty) {
    std::string user = local_user();
    // The profile needs an existing user, so the local user is created first. Its
    // approved_commands are then set anew for each case.
    sql("INSERT INTO user_profiles (user_id, created_at, updated_at) VALUES (?1, 1, 1)", {user});
    struct Case {
        std::optional<std::string> stored;
        Strings expected;
    };
    // Reading is all or nothing. Extra spaces are accepted, but text after the array or a single
    // element that is no string empties the whole result: ["a", 1] reads as {} and not as {"a"}.
    for (const Case& c : {
             Case{std::nullopt, {}},
             Case{"[]", {}},
             Case{" [ \"a\" , \"b\" ] ", {"a", "b"}},
             Case{R"({"a":1})", {}},
             Case{R"(["a"] x)", {}},
             Case{R"(["a", 1])", {}},
             Case{"not json", {}},
         }) {
        sql("UPDATE user_profiles SET approved_commands = ?1", {c.stored});
        auto got = get_approved_commands(store());
        // Malformed content does not make the read fail, so a caller cannot tell a damaged column
        // from an empty list.
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(*got, c.expected) << c.stored.value_or("NULL");
    }
}

TEST_F(ProfileQueries, ToolPermissionsAreStoredByteForByte) {
    // Nothing parses or normalizes this column on the way in, so it may hold text that is not
    // JSON, and readers have to allow for that.
    for (std::string_view value : {R"({"web":true})", "not json at all", ""}) {
        ASSERT_TRUE(set_tool_permissions(store(), value));
        EXPECT_EQ(text("SELECT tool_permissions FROM user_profiles"), value);
    }
}

TEST_F(ProfileQueries, PreferencesReadTheFirstRow) {
    std::string user = local_user();
    // Just the user id is given, so the values checked below are the column defaults.
    sql("INSERT INTO user_preferences (user_id) VALUES (?1)", {user});
    auto p = get_user_preferences(store());
    ASSERT_TRUE(p && p->has_value()) << (p ? "" : p.error().to_string());
    EXPECT_EQ((*p)->user_id, user);
    EXPECT_EQ((*p)->email_notifications, 1);
    EXPECT_EQ((*p)->marketing_emails, 0);
    EXPECT_EQ((*p)->timezone, "UTC");
    EXPECT_EQ((*p)->language, "en");
    // Deleting the user takes its preferences and profile with it.
    ASSERT_TRUE(set_tool_permissions(store(), "{}"));
    sql("DELETE FROM users");
    // Counts cannot be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_preferences") + count("SELECT COUNT(*) FROM user_profiles"), 0);
}

// ---------------------------------------------------------------- agent profile

TEST_F(ProfileQueries, AFreshDatabaseHoldsTheDefaultAgentProfile) {
    // The test writes nothing first: the row comes with the migrated database.
    auto p = get_agent_profile(store());
    ASSERT_TRUE(p && p->has_value());
    const AgentProfile& a = **p;
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(a.name, "Orvo");
    EXPECT_EQ(a.personality_preset, "balanced");
    // Two kinds of "not set" occur in this row. custom_personality and role are NULL, while emoji,
    // agent_rules and quiet_hours_start are empty strings, so code that reads them has to treat
    // the two apart.
    EXPECT_EQ(a.custom_personality, std::nullopt);
    EXPECT_EQ(a.voice_style, "neutral");
    EXPECT_EQ(a.response_length, "adaptive");
    EXPECT_EQ(a.emoji_usage, "moderate");
    EXPECT_EQ(a.formality, "adaptive");
    EXPECT_EQ(a.proactivity, "moderate");
    EXPECT_EQ(a.emoji, "");
    EXPECT_EQ(a.agent_rules, "");
    EXPECT_EQ(a.role, std::nullopt);
    EXPECT_EQ(a.quiet_hours_start, "");
    EXPECT_EQ(a.created_at, a.updated_at);
}

TEST_F(ProfileQueries, EnsureRecreatesAMissingProfileAndLeavesAnExistingOne) {
    sql("DELETE FROM agent_profile");
    EXPECT_FALSE(get_agent_profile(store())->has_value());
    ASSERT_TRUE(update_agent_profile(store(), {.name = "Nobody"}));  // no row: nothing happens
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_profile"), 0);

    // The clock is read on both sides of the call, so the stored time is checked as a range. An
    // exact comparison would fail whenever a second passes in between.
    const auto before = now();
    ASSERT_TRUE(ensure_agent_profile(store()));
    const auto after = now();
    auto p = get_agent_profile(store());
    ASSERT_TRUE(p && p->has_value());
    EXPECT_EQ((*p)->name, "Orvo");
    EXPECT_EQ((*p)->voice_style, "neutral");
    EXPECT_EQ((*p)->role, std::nullopt);
    EXPECT_GE((*p)->created_at, before);
    EXPECT_LE((*p)->created_at, after);

    // Recognizable values make an unwanted write visible: if the call refreshed the row, the name
    // or the time 5 would be lost.
    sql("UPDATE agent_profile SET updated_at = 5, name = 'Kept'");
    ASSERT_TRUE(ensure_agent_profile(store()));
    EXPECT_EQ(text("SELECT name || ':' || updated_at FROM agent_profile"), "Kept:5");
}

TEST_F(ProfileQueries, UpdatePatchesOnlyTheGivenColumns) {
    // An old time makes the change below visible even when the test runs within a single second.
    sql("UPDATE agent_profile SET updated_at = 5");
    auto before = **get_agent_profile(store());
    // A patch with no fields still moves updated_at.
    ASSERT_TRUE(update_agent_profile(store(), {}));
    auto after = **get_agent_profile(store());
    EXPECT_GT(after.updated_at, 5);
    // The old time is put back so that one comparison of the whole record shows that no other
    // column changed.
    after.updated_at = before.updated_at;
    EXPECT_EQ(after, before);

    // Fields left out of the initializer keep their column: personality_preset is checked below
    // and still holds its default, "balanced".
    ASSERT_TRUE(update_agent_profile(store(), {.name = "Iris", .vibe = "", .role = "researcher",
                                               .avatar = "🦉", .quiet_hours_end = "07:00"}));
    auto p = **get_agent_profile(store());
    EXPECT_EQ(p.name, "Iris");
    EXPECT_EQ(p.vibe, "");
    EXPECT_EQ(p.role, "researcher");
    EXPECT_EQ(p.avatar, "🦉");
    EXPECT_EQ(p.quiet_hours_end, "07:00");
    EXPECT_EQ(p.personality_preset, "balanced");
}

TEST_F(ProfileQueries, TheAgentProfileAndSettingsTablesHoldOneRow) {
    // Both statements use id 2, which the tables' CHECK constraints refuse.
    for (const char* stmt : {"INSERT INTO agent_profile (id, name, created_at, updated_at) VALUES (2, 'x', 1, 1)",
                             "INSERT INTO settings (id) VALUES (2)"}) {
        auto conn = get_conn(store());
        ASSERT_TRUE(conn);
        auto r = (*conn)->execute(stmt);
        ASSERT_FALSE(r) << stmt;
        // The full message also carries text about the failing constraint, so just the fixed part
        // is looked for.
        EXPECT_NE(r.error().message.find("CHECK constraint failed"), std::string::npos) << r.error().message;
    }
}

TEST_F(ProfileQueries, TheSettingsRowStartsAtItsDefaults) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 1);
    // The flags are joined as digits: "0100" means that auto_approve_read alone is on in its
    // group, and "10" that auto_update is on and full_access off. The third group has three
    // columns but two digits, so one of them holds empty text. A NULL in any column would make the
    // whole result NULL.
    EXPECT_EQ(text("SELECT auto_install_deps || auto_approve_read || auto_approve_write || auto_approve_bash || ':' "
                   "|| heartbeat_interval_minutes || ':' || comm_enabled || comm_plugin || developer_mode || ':' || "
                   "auto_update || full_access FROM settings WHERE id = 1"),
              "0100:30:00:10");
    // The JSON is compared as text, so the order of its members and the lack of spaces count too.
    EXPECT_EQ(text("SELECT auto_update_artifacts FROM settings"),
              R"({"agents":true,"skills":true,"plugins":true,"check_interval_hours":6})");
    // No timestamp is given, so the check below is on the column's default, which must be an
    // integer and not a date text.
    sql("INSERT INTO error_logs (level, module, message) VALUES ('warn', 'hub', 'm')");
    EXPECT_EQ(text("SELECT typeof(timestamp) FROM error_logs"), "integer");
}

// ---------------------------------------------------------------- surfaces

class SurfaceQueries : public ProfileQueries {
protected:
    // The base set-up has to run first because the inserts need its database. The agent goes in
    // before the surface that refers to it, and the update time 5 is old enough for later writes
    // to show.
    void SetUp() override {
        ProfileQueries::SetUp();
        sql("INSERT INTO agents (id, name, description, agent_md, frontmatter) VALUES ('a1', 'A', '', '', '')");
        sql("INSERT INTO a2ui_surfaces (id, agent_id, view_id, components, data_model, updated_at) "
            "VALUES ('agent:a1:main', 'a1', 'main', '[1]', '{\"k\":1}', 5)");
    }
};

TEST_F(SurfaceQueries, DeactivateKeepsTheRowAndItsContent) {
    const auto before = now();
    ASSERT_TRUE(deactivate_surface(store(), "agent:a1:main"));
    const auto after = now();
    // One comparison covers the cleared flag and the two content columns, which must be as SetUp
    // wrote them.
    EXPECT_EQ(text("SELECT is_active || '|' || components || '|' || data_model FROM a2ui_surfaces"), "0|[1]|{\"k\":1}");
    EXPECT_GE(count("SELECT updated_at FROM a2ui_surfaces"), before);
    EXPECT_LE(count("SELECT updated_at FROM a2ui_surfaces"), after);
}

TEST_F(SurfaceQueries, DataModelIsReplacedUnchecked) {
    // The text is stored without being parsed, so readers of data_model cannot rely on valid JSON.
    ASSERT_TRUE(set_surface_data_model(store(), "agent:a1:main", "not json"));
    EXPECT_EQ(text("SELECT data_model FROM a2ui_surfaces"), "not json");
}

TEST_F(SurfaceQueries, UnknownIdsChangeNothingAndAgentsTakeTheirSurfaces) {
    ASSERT_TRUE(deactivate_surface(store(), "agent:zz:main"));
    ASSERT_TRUE(set_surface_data_model(store(), "agent:zz:main", "{}"));
    // The time is still the 5 from SetUp, so neither call touched the existing surface, although
    // both reported success.
    EXPECT_EQ(count("SELECT updated_at FROM a2ui_surfaces"), 5);
    auto conn = get_conn(store());
    auto row = (*conn)->query_one("SELECT * FROM a2ui_surfaces", {}, a2ui_surface_from_row);
    ASSERT_TRUE(row) << row.error().message;
    // SetUp gave neither a type nor a geometry: the type comes from the column's default and the
    // geometry stays NULL.
    EXPECT_EQ(row->surface_type, "panel");
    EXPECT_EQ(row->window_geometry, std::nullopt);
    conn->release();
    // Deleting the agent removes its surfaces through the database; no query function is involved.
    sql("DELETE FROM agents WHERE id = 'a1'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM a2ui_surfaces"), 0);
}

// ---------------------------------------------------------------- notifications

TEST_F(ProfileQueries, CreateNotificationReturnsTheStoredRow) {
    std::string user = local_user();
    const auto before = now();
    // No agent "a1" exists in this test, and the insert still succeeds, so the agent id of a
    // notification is not checked against the agents.
    auto n = create_notification(store(), {.id = "n1", .user_id = user, .type = "system", .title = "Hello",
                                           .body = "Body", .agent_id = "a1"});
    const auto after = now();
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(n->id, "n1");
    EXPECT_EQ(n->body, "Body");
    EXPECT_EQ(n->action_url, std::nullopt);
    EXPECT_EQ(n->icon, std::nullopt);
    EXPECT_EQ(n->agent_id, "a1");
    EXPECT_EQ(n->read_at, std::nullopt);
    EXPECT_GE(n->created_at, before);
    EXPECT_LE(n->created_at, after);
    EXPECT_EQ(text("SELECT typeof(created_at) FROM notifications"), "integer");
}

// A record filled from temporaries (as its callers build texts) still
// holds them when written: the texts are the record's own.
TEST_F(ProfileQueries, NotificationFilledFromTemporariesKeepsItsTexts) {
    // Texts of this length do not fit a string's internal buffer, so their characters sit in
    // allocated memory, which is freed with the temporaries.
    const std::string title(300, 't');
    const std::string body(500, 'b');
    // The temporaries die at the end of this declaration. If the fields were views, they would
    // then point into freed memory, and the comparisons below could find other text there.
    Notification n{.id = std::string("temp-") + std::string(40, 'i'),
                   .user_id = local_user(),
                   .type = std::string("in") + "fo",
                   .title = std::string(title),
                   .body = std::string(body),
                   .action_url = std::string("/") + std::string(60, 'a')};
    // Reuse the freed memory before the record is read.
    std::vector<std::string> churn(64, std::string(600, 'x'));
    auto row = create_notification(store(), n);
    ASSERT_TRUE(row) << row.error().to_string();
    EXPECT_EQ(row->id, "temp-" + std::string(40, 'i'));
    EXPECT_EQ(row->type, "info");
    EXPECT_EQ(row->title, title);
    EXPECT_EQ(row->body, body);
    EXPECT_EQ(row->action_url, "/" + std::string(60, 'a'));
}

TEST_F(ProfileQueries, NotificationFailuresCarryTheContext) {
    std::string user = local_user();
    // This row is the one that the duplicate case runs into.
    ASSERT_TRUE(create_notification(store(), {.id = "n1", .user_id = user, .type = "t", .title = "x"}));
    struct Case {
        const char* what;
        Notification n;
        bool if_absent;
        const char* error;
    };
    // The third case shows the limit of "if absent": an existing id is forgiven, but a missing
    // user is still an error.
    for (const Case& c : {
             Case{"duplicate id", {.id = "n1", .user_id = user, .type = "t", .title = "y"}, false,
                  "database error: notifications: UNIQUE constraint failed: notifications.id"},
             Case{"no such user", {.id = "n2", .user_id = "nobody", .type = "t", .title = "y"}, false,
                  "database error: notifications: FOREIGN KEY constraint failed"},
             Case{"no such user, if absent", {.id = "n3", .user_id = "nobody", .type = "t", .title = "y"}, true,
                  "database error: notifications: FOREIGN KEY constraint failed"},
         }) {
        // The result starts out as a success, so a create that wrongly succeeds leaves it that way
        // and trips the assertion below.
        types::Result<void> r{};
        if (c.if_absent) {
            r = create_notification_if_absent(store(), c.n);
        } else if (auto n = create_notification(store(), c.n); !n) {
            // The two functions return different result types. Copying the error over lets both
            // share the same checks.
            r = std::unexpected(n.error());
        }
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.error) << c.what;
    }
}

TEST_F(ProfileQueries, IfAbsentKeepsTheFirstRowAndDeleteChecksTheAddressee) {
    std::string user = local_user();
    ASSERT_TRUE(create_notification_if_absent(store(), {.id = "artifact-update:x:1", .user_id = user,
                                                        .type = "system", .title = "First", .body = "one"}));
    // The same id again is a success that writes nothing. A second row would show in the text
    // below as "First/one,Second/two".
    ASSERT_TRUE(create_notification_if_absent(store(), {.id = "artifact-update:x:1", .user_id = user,
                                                        .type = "system", .title = "Second", .body = "two"}));
    EXPECT_EQ(text("SELECT group_concat(title || '/' || body) FROM notifications"), "First/one");

    // With the wrong user the call succeeds and removes nothing, so success alone does not mean
    // that the notification is gone.
    ASSERT_TRUE(delete_notification(store(), "artifact-update:x:1", "someone-else"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications"), 1);
    ASSERT_TRUE(delete_notification(store(), "artifact-update:x:1", user));
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications"), 0);

    ASSERT_TRUE(create_notification(store(), {.id = "n9", .user_id = user, .type = "t", .title = "x"}));
    // Deleting the user takes its notifications along.
    sql("DELETE FROM users");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications"), 0);
}

}  // namespace
}  // namespace orvo::db::test
