// The small configuration reads on a migrated database: user accounts, the
// advisors, the settings row, and the commander teams with their members.
#include <gtest/gtest.h>

#include "db/advisor_queries.h"
#include "db/commander_queries.h"
#include "db/settings_row_queries.h"
#include "db/user_account_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// ---- users ----

class UserAccountQueries : public QueryTest {
protected:
    // The base SetUp comes first because sql needs the fixture in place. Emptying the table lets
    // the count start at 0 and keeps ids such as u1 free.
    void SetUp() override {
        QueryTest::SetUp();
        sql("DELETE FROM users");
    }
};

TEST_F(UserAccountQueries, AccountsAreCountedAndFoundByIdOrAddress) {
    EXPECT_EQ(must(count_users(store())), 0);
    sql("INSERT INTO users (id, email, password_hash, name, password_reset_token, password_reset_expires, "
        "created_at, updated_at) VALUES ('u1', 'Ann@Example.com', 'h1', 'Ann', 'reset-1', 2000000000, 100, 100)");
    EXPECT_EQ(must(count_users(store())), 1);

    auto u = must(get_user_by_id(store(), "u1"));
    ASSERT_TRUE(u.has_value());
    // Members not named here keep their C++ defaults and must match what the table supplies for
    // the columns the insert left out. The role "user" is such a column default.
    UserRow expected{.id = "u1", .email = "Ann@Example.com", .password_hash = "h1", .name = "Ann",
                     .password_reset_token = "reset-1", .password_reset_expires = 2000000000, .created_at = 100,
                     .updated_at = 100, .role = "user"};
    EXPECT_EQ(*u, expected);
    // The lookup ignores letter case, but the row comes back with the address spelled as it was
    // stored.
    EXPECT_EQ(must(get_user_by_email(store(), "ANN@EXAMPLE.COM")), u);
    EXPECT_FALSE(must(get_user_by_email(store(), "bob@example.com")).has_value());
    EXPECT_FALSE(must(get_user_by_id(store(), "u2")).has_value());
}

TEST_F(UserAccountQueries, ANewPasswordVoidsThePendingReset) {
    sql("INSERT INTO users (id, email, password_hash, password_reset_token, password_reset_expires, updated_at) "
        "VALUES ('u1', 'a@b.c', 'old', 'reset-1', 2000000000, 100)");
    // The token and its expiry must go together with the old hash; otherwise reset-1, which runs
    // until 2000000000, could still be used after the change.
    must(update_user_password(store(), "u1", "new"));
    auto u = *must(get_user_by_id(store(), "u1"));
    EXPECT_EQ(u.password_hash, "new");
    EXPECT_EQ(u.password_reset_token, std::nullopt);
    EXPECT_EQ(u.password_reset_expires, std::nullopt);
    EXPECT_GT(u.updated_at, 100);  // read back as an integer
    // An unknown id matches no row, and that counts as success, not as an error.
    must(update_user_password(store(), "nope", "x"));
}

TEST_F(UserAccountQueries, TheReaderFailsOnANullName) {
    sql("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', 'h')");
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    // The literal NULL sits where user_from_row expects the name, at index 3 counting from 0.
    // Writing it into the query gives a null whatever default the name column has. The reader goes
    // by position, so the other columns must keep their order.
    auto r = (*conn)->query_one(
        "SELECT id, email, password_hash, NULL, avatar_url, email_verified, email_verify_token, email_verify_expires, "
        "password_reset_token, password_reset_expires, created_at, updated_at, role FROM users",
        {}, user_from_row);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Invalid column type Null at index: 3")) << r.error().message;
}

// ---- advisors ----

using AdvisorQueries = QueryTest;

TEST_F(AdvisorQueries, TheListIsByPriorityWithDisabledOnesInPlace) {
    sql("UPDATE advisors SET enabled = 0 WHERE name = 'optimist'");
    std::vector<std::string> names;
    for (const auto& a : must(list_advisors(store()))) names.push_back(a.name);
    // The disabled optimist is still third: the list sorts by priority and does not filter on
    // enabled.
    EXPECT_EQ(names, (std::vector<std::string>{"skeptic", "pragmatist", "optimist", "historian", "creative"}));

    auto historian = must(get_advisor_by_name(store(), "historian"));
    ASSERT_TRUE(historian.has_value());
    EXPECT_EQ(historian->role, "historian");
    EXPECT_EQ(historian->priority, 6);
    EXPECT_EQ(historian->memory_access, 1);
    EXPECT_EQ(historian->timeout_seconds, 30);
    EXPECT_TRUE(historian->persona.starts_with("# The Historian")) << historian->persona;
    // The test cannot know the exact creation time, so a bound in 2020 rules out zero and other
    // values that are no current time in seconds.
    EXPECT_GT(historian->created_at, 1'600'000'000);
    EXPECT_FALSE(must(get_advisor_by_name(store(), "Skeptic")).has_value());  // exact name
    EXPECT_FALSE(must(get_advisor_by_name(store(), "nobody")).has_value());

    sql("DELETE FROM advisors");
    EXPECT_TRUE(must(list_advisors(store())).empty());
}

TEST_F(AdvisorQueries, AnUnreadableAdvisorFailsTheWholeList) {
    // SQLite stores text that does not look like a number even in an integer column, so the update
    // succeeds and the fault appears only when the row is read. The readable advisors are then not
    // returned as a shorter list, since the caller could not tell that one is absent.
    sql("UPDATE advisors SET priority = 'high' WHERE name = 'creative'");
    auto r = list_advisors(store());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    EXPECT_TRUE(r.error().message().starts_with("Invalid column type Text at index: 4")) << r.error().message();
}

// ---- settings row ----

using SettingsRowQueries = QueryTest;

TEST_F(SettingsRowQueries, AFreshDatabaseHasTheDefaultRow) {
    auto s = must(get_settings(store()));
    ASSERT_TRUE(s.has_value());
    SettingsRow expected;
    // The time is copied because it depends on when the database was made. All other fields
    // compare the defaults of the struct with those of the table, so changing a default on one
    // side alone fails here.
    expected.updated_at = s->updated_at;
    EXPECT_EQ(*s, expected);

    // Reusing expected with just two fields changed also shows that the remaining columns,
    // updated_at included, stay as they were.
    sql("UPDATE settings SET full_access = 1, comm_plugin = 'slack' WHERE id = 1");
    auto changed = *must(get_settings(store()));
    expected.full_access = 1;
    expected.comm_plugin = "slack";
    EXPECT_EQ(changed, expected);

    sql("DELETE FROM settings");
    // A missing row is an empty optional, not an error.
    EXPECT_FALSE(must(get_settings(store())).has_value());
}

// ---- commander ----

class CommanderQueries : public QueryTest {
protected:
    void team(std::string_view id, std::int64_t created) {
        // ?2 is used twice, so two parameters fill three places and both times are equal.
        sql("INSERT INTO commander_teams (id, name, created_at, updated_at) VALUES (?1, 'Team', ?2, ?2)",
            {id, created});
    }
    std::vector<std::string> members(std::string_view team_id) {
        // Sorting by agent_id makes the result independent of insertion order: a team set to b, a
        // reads back as a, b.
        auto v = texts("SELECT agent_id FROM commander_team_members WHERE team_id = ?1 ORDER BY agent_id", {team_id});
        return v;
    }
};

TEST_F(CommanderQueries, TeamsAreListedOldestFirstWithTheirDefaults) {
    EXPECT_TRUE(must(list_commander_teams(store())).empty());
    {
        auto conn = get_conn(store());
        ASSERT_TRUE(conn);
        // RETURNING hands back the stored row, including defaults for the columns the insert does
        // not name. The column constant must list the columns in the order in which
        // commander_team_from_row reads them.
        auto t = (*conn)->query_one(
            "INSERT INTO commander_teams (id, name, color) VALUES (?1, ?2, ?3) RETURNING " +
                std::string(k_commander_team_columns),
            {"t-new", "Research", "#ff0000"}, commander_team_from_row);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ(t->position_x, 0.0);
        EXPECT_EQ(t->position_y, 0.0);
        EXPECT_EQ(t->created_at, t->updated_at);
    }
    // Inserted second but created at 100, this team must still be listed first, so the order comes
    // from created_at and not from insertion.
    team("t-old", 100);
    sql("UPDATE commander_teams SET position_x = 3 WHERE id = 't-old'");
    auto teams = must(list_commander_teams(store()));
    ASSERT_EQ(teams.size(), 2u);
    EXPECT_EQ(teams[0].id, "t-old");
    EXPECT_EQ(teams[0].position_x, 3.0);
    EXPECT_EQ(teams[1].id, "t-new");
}

TEST_F(CommanderQueries, EdgesMembersAndPositionsReadThroughTheirReaders) {
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    auto edge = (*conn)->query_one(
        "INSERT INTO commander_edges (id, source_node_id, target_node_id, edge_type, label) "
        "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING " +
            std::string(k_commander_edge_columns),
        {"e1", "a1", "a2", "reports_to", ""}, commander_edge_from_row);
    ASSERT_TRUE(edge) << edge.error().message;
    EXPECT_EQ(edge->target_node_id, "a2");
    ASSERT_TRUE((*conn)->execute("INSERT INTO commander_node_positions (node_id, position_x, position_y) "
                                 "VALUES ('a1', 1.5, 2)"));
    // The y position was written as the integer 2 and must still read as the double 2.0.
    auto positions = (*conn)->query_all("SELECT node_id, position_x, position_y FROM commander_node_positions", {},
                                        commander_position_from_row);
    ASSERT_TRUE(positions);
    EXPECT_EQ(*positions, (std::vector<CommanderNodePosition>{{"a1", 1.5, 2.0}}));
    // The team has to exist before it gets members, or the foreign key rejects them. The agent id
    // needs no such row: a1 is never created here.
    team("t1", 1);
    // Given up by hand, since conn would otherwise last to the end of the test while the next call
    // works through the store itself.
    conn->release();
    must(set_commander_team_members(store(), "t1", {"a1"}));
    auto conn2 = get_conn(store());
    ASSERT_TRUE(conn2);
    auto pairs = (*conn2)->query_all("SELECT team_id, agent_id FROM commander_team_members", {},
                                     commander_member_from_row);
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (std::vector<CommanderTeamMember>{{"t1", "a1"}}));
}

TEST_F(CommanderQueries, MembersAreReplacedAsAWholeOrNotAtAll) {
    team("t1", 1);
    team("t2", 2);
    must(set_commander_team_members(store(), "t1", {"b", "a"}));
    must(set_commander_team_members(store(), "t2", {"z"}));
    EXPECT_EQ(members("t1"), (std::vector<std::string>{"a", "b"}));

    // An id given twice fails, and the old members stay.
    auto twice = set_commander_team_members(store(), "t1", {"c", "d", "c"});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(twice.error().message(),
              "UNIQUE constraint failed: commander_team_members.team_id, commander_team_members.agent_id");
    // The second c breaks the key. Deleting and inserting without a transaction would leave c and
    // d here, or nothing, instead of the old a and b.
    EXPECT_EQ(members("t1"), (std::vector<std::string>{"a", "b"}));

    auto no_team = set_commander_team_members(store(), "ghost", {"a"});
    ASSERT_FALSE(no_team);
    EXPECT_EQ(no_team.error().message(), "FOREIGN KEY constraint failed");
    // With no members there is no row to insert and no foreign key to check, so even a team that
    // does not exist succeeds.
    must(set_commander_team_members(store(), "ghost", {}));

    // An empty list is a valid replacement and clears the team; t2 keeps its member, so the
    // removal is limited to the given team.
    must(set_commander_team_members(store(), "t1", {}));
    EXPECT_TRUE(members("t1").empty());
    EXPECT_EQ(members("t2"), (std::vector<std::string>{"z"}));

    // Deleting a team takes its members.
    sql("DELETE FROM commander_teams WHERE id = 't2'");
    // The delete names only the team table, so the schema itself clears the member rows, with no
    // help from set_commander_team_members.
    EXPECT_TRUE(members("t2").empty());
}

}  // namespace
}  // namespace orvo::db::test
