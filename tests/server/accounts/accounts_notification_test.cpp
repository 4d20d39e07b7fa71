// The local user's notifications over HTTP on seeded rows: newest first by
// limit and offset, the unread count, read, read all and delete, and
// another user's rows left alone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "accounts_fixture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Checks that the notification routes serve the local user alone. SetUp writes rows straight into
// the database with fixed ids and times, so order, paging and unread counts can be predicted. The
// tests then go through HTTP with ids() and unread(), and turn to SQL where a route would not show
// the effect, above all for the row of the other user.
class NotificationRoutes : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so without this check
        // the seeding would go on without a working server.
        if (HasFatalFailure()) return;
        sql("INSERT INTO users (id, email, password_hash) VALUES ('other', 'other@example.test', 'h')");
        // n1 oldest ... n5 newest; n3 already read; o1 belongs to another user.
        for (int i = 1; i <= 5; ++i) {
            // Creation times run from 101 to 105, and n3 gets the read time 50, a value no real
            // clock would give, so a later overwrite is noticed.
            sql("INSERT INTO notifications (id, user_id, type, title, created_at, read_at) VALUES (?1, ?2, 'system', "
                "?3, ?4, ?5)",
                {"n" + std::to_string(i), local_, "T" + std::to_string(i), 100 + i,
                 i == 3 ? db::Param(50) : db::Param(nullptr)});
        }
        // With 999 this row is newer than all the others, so if it leaked into a list it would
        // come first.
        sql("INSERT INTO notifications (id, user_id, type, title, body, agent_id, created_at) "
            "VALUES ('o1', 'other', 'team', 'O', 'b', 'a1', 999)");
    }
    std::vector<std::string> ids(const std::string& query = "") {
        std::vector<std::string> out;
        // The page needs a name of its own: looping directly over a member of the temporary would
        // leave the loop reading a destroyed object.
        const json page = ok_json(get("/notifications" + query));
        for (const auto& n : page["notifications"]) out.push_back(n["id"]);
        return out;
    }
    std::int64_t unread() { return ok_json(get("/notifications/unread-count"))["count"]; }
};

// A limit of 0 gives an empty page, while -1 means no limit: with offset 3 it skips n5, n4 and n3
// and returns n2 and n1. An unknown parameter such as page is ignored, but a malformed or repeated
// limit is refused.
TEST_F(NotificationRoutes, PagesNewestFirst) {
    struct Case {
        const char* query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"", {"n5", "n4", "n3", "n2", "n1"}},
        {"?limit=2&offset=2", {"n3", "n2"}},
        {"?limit=0", {}},
        {"?limit=-1&offset=3", {"n2", "n1"}},
        {"?offset=9", {}},
        {"?page=4", {"n5", "n4", "n3", "n2", "n1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.query), c.want) << c.query;
    auto first = ok_json(get("/notifications?limit=1"))["notifications"][0];
    EXPECT_EQ(first, json::parse(R"({"actionUrl":null,"agentId":null,"body":null,"createdAt":105,"icon":null,
        "id":"n5","readAt":null,"title":"T5","type":"system","userId":")" +
                                 local_ + R"("})"));
    auto bad = get("/notifications?limit=abc");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Failed to deserialize query string: invalid digit found in string");
    EXPECT_EQ(get("/notifications?limit=1&limit=2").status, 400);
}

TEST_F(NotificationRoutes, ReadReadAllAndDeleteTouchOnlyTheLocalUsersRows) {
    // Five rows less n3, which was seeded as read; the other user's unread row is not counted.
    EXPECT_EQ(unread(), 4);
    EXPECT_EQ(ok_json(put("/notifications/n5/read", "")), json::parse(R"({"success":true})"));
    EXPECT_EQ(unread(), 3);
    EXPECT_TRUE(opt_int("SELECT read_at FROM notifications WHERE id = 'n5'").has_value());
    // Another user's notification: answered alike, left alone.
    EXPECT_EQ(put("/notifications/o1/read", "").status, 200);
    EXPECT_EQ(del("/notifications/o1").status, 200);
    // The row is still there and still unread, though both calls answered 200. The caller cannot
    // learn from the status that the id exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE id = 'o1' AND read_at IS NULL"), 1);

    EXPECT_EQ(ok_json(put("/notifications/read-all", "")), json::parse(R"({"success":true})"));
    EXPECT_EQ(unread(), 0);
    // Read all stamps unread rows only, so n3 keeps its first read time.
    EXPECT_EQ(opt_int("SELECT read_at FROM notifications WHERE id = 'n3'"), 50);  // kept
    EXPECT_EQ(ok_json(del("/notifications/n4")), json::parse(R"({"success":true})"));
    EXPECT_EQ(del("/notifications/missing").status, 200);
    EXPECT_EQ(ids(), (std::vector<std::string>{"n5", "n3", "n2", "n1"}));
    // Read all must not reach the other user's row either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE user_id = 'other' AND read_at IS NULL"), 1);
}

}  // namespace
}  // namespace orvo::server::test
