// Writers on many connections at once: a failed write leaves its connection
// without a held read snapshot, and fifty writers of every kind get no
// "database is locked" and lose no acknowledged write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/chat_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

// Stresses writes from several connections to one database. The first test makes a statement fail
// on one connection, commits on a second, then writes on the first again to show that the failure
// left no transaction open. The second starts fifty threads together, lets each keep its own list
// of the writes it saw succeed, and after joining them compares those lists with the tables and
// the search index. Errors are gathered in one shared list under a mutex and reported at the end.
class ConcurrentWrites : public QueryTest {};

// Statements that write to the chat search index through its triggers and
// then fail their FOREIGN KEY check.
struct FailedWrite {
    const char* name;
    const char* sql;
};
// The update needs message m-1 to exist, so the test inserts it before running these.
const FailedWrite k_failed_writes[] = {
    {"message for a chat that does not exist",
     "INSERT INTO chat_messages (id, chat_id, role, content) VALUES ('m-x', 'no-such-chat', 'user', 'hello')"},
    {"message moved to a chat that does not exist",
     "UPDATE chat_messages SET content = 'moved', chat_id = 'no-such-chat' WHERE id = 'm-1'"},
    {"message returned from an insert for a chat that does not exist",
     "INSERT INTO chat_messages (id, chat_id, role, content) VALUES ('m-y', 'no-such-chat', 'user', 'hi') "
     "RETURNING id"},
};

TEST_F(ConcurrentWrites, AFailedWriteLeavesItsConnectionWithoutASnapshot) {
    sql("INSERT INTO chats (id, title) VALUES ('c-1', 'One')");
    sql("INSERT INTO chat_messages (id, chat_id, role, content) VALUES ('m-1', 'c-1', 'user', 'first')");
    for (const auto& w : k_failed_writes) {
        SCOPED_TRACE(w.name);
        auto a = get_conn(store());
        auto b = get_conn(store());
        ASSERT_TRUE(a && b);
        // All three statements go through query_all because the last one has a RETURNING clause
        // and can yield rows; the callback's value is never looked at.
        auto failed = (*a)->query_all(w.sql, {}, [](const Row&) -> DbResult<int> { return 0; });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "FOREIGN KEY constraint failed");
        // A null schema name asks for the highest transaction state across all attached databases,
        // so this covers read as well as write transactions. A read transaction left open would
        // pin this connection to an old snapshot, and its next write would fail once b had
        // committed.
        EXPECT_EQ(sqlite3_txn_state((*a)->native_handle(), nullptr), SQLITE_TXN_NONE);

        // Another connection commits; the first one can then write, and sees
        // what the other wrote.
        const std::string other(w.name);
        // The case name serves as the chat id, which keeps the two rows added in each pass
        // distinct from those of the other cases.
        ASSERT_TRUE((*b)->execute("INSERT INTO chats (id, title) VALUES (?1, 'Other')", {other}));
        auto wrote = (*a)->execute("INSERT INTO chats (id, title) VALUES (?1, 'Mine')", {other + " too"});
        EXPECT_TRUE(wrote) << wrote.error().message;
        EXPECT_EQ(scalar_i64(**a, "SELECT COUNT(*) FROM chats WHERE id = ?1", {other}), 1);
    }
    // The failed update set the content and the chat id together, so the old text shows that
    // neither change was kept.
    EXPECT_EQ(text("SELECT content FROM chat_messages WHERE id = 'm-1'"), "first");
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'no-such-chat'"), 0);
}

// What one writer had acknowledged, to be found afterwards.
struct Acknowledged {
    std::vector<std::string> chats;            // still there, titled "renamed"
    std::vector<std::string> deleted_chats;    // gone, with their messages
    // A message is taken out again when its chat is deleted, since its row goes too.
    std::vector<std::string> edited_messages;  // content "edited"
    std::vector<std::string> appended;         // in the writer's session chat
    std::string session_chat;
};

TEST_F(ConcurrentWrites, FiftyWritersOfEveryKindGetNoLockErrorAndLoseNothing) {
    // With no failures a round makes 7 calls, and 8 when it deletes its chat. That is 30 * 7 + 10
    // = 220 per writer and 11000 in all.
    constexpr int k_writers = 50;
    constexpr int k_rounds = 30;
    std::mutex m;
    std::vector<std::string> failures;
    int operations = 0;
    // Sized before any thread starts and never resized, so each writer can fill its own element
    // without a lock. The main thread reads the elements only after the joins.
    std::vector<Acknowledged> acked(k_writers);
    std::latch start(k_writers);

    auto writer = [&](int w) {
        Acknowledged& mine = acked[static_cast<std::size_t>(w)];
        mine.session_chat = "session-" + std::to_string(w);
        int done = 0;
        std::vector<std::string> failed;
        // Counts the call, keeps the error text under the given label and passes success on, so
        // callers record a write only once it was acknowledged.
        auto check = [&](const auto& r, std::string_view what) {
            ++done;
            if (!r) failed.push_back(std::string(what) + ": " + r.error().to_string());
            return static_cast<bool>(r);
        };
        // Holds every writer until the last has arrived, so that the writes overlap instead of
        // following thread creation.
        start.arrive_and_wait();
        for (int round = 0; round < k_rounds; ++round) {
            // Writer and round make ids unique across threads: writer 3 in round 7 uses chat-3-7
            // and message-3-7.
            const std::string tag = std::to_string(w) + "-" + std::to_string(round);
            const std::string chat = "chat-" + tag;
            // Without its chat the rest of the round has nothing to work on, so it is skipped and
            // nothing is recorded.
            if (!check(create_chat_with_title(store(), chat, "new"), "create chat")) continue;
            const std::string message = "message-" + tag;
            bool stored = check(create_chat_message(store(), message, chat, "user", "hello", std::nullopt), "insert");

            // A message for a chat that does not exist fails on its own terms.
            ++done;
            auto orphan = create_chat_message(store(), "orphan-" + tag, "missing-" + tag, "user", "lost", std::nullopt);
            // Kept out of check(), which would count the expected error as a failure. Both a
            // stored row and a different error, such as a lock, are reported.
            if (orphan || orphan.error().message() != "FOREIGN KEY constraint failed") {
                failed.push_back("orphan insert: " + (orphan ? std::string("stored") : orphan.error().to_string()));
            }

            check(rename_chat(store(), chat, "renamed", true), "rename");
            if (stored && check(update_chat_message(store(), message, "edited", std::nullopt), "update")) {
                mine.edited_messages.push_back(message);
            }
            const std::string appended = "appended-" + tag;
            // Nothing in the test creates the session chat, so the append has to work without one
            // prepared, from the first round on.
            if (check(append_chat_message(store(), appended, mine.session_chat, "assistant", "answer", std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, mine.session_chat),
                      "append")) {
                mine.appended.push_back(appended);
            }
            check(get_chat_messages_page(store(), chat, 12000, std::nullopt), "read page");
            // True for rounds 2, 5 and so on up to 29, so each writer deletes 10 chats and keeps
            // 20.
            if (round % 3 == 2) {
                // Every third chat goes again, its messages with it.
                if (check(delete_chat(store(), chat), "delete chat")) {
                    mine.deleted_chats.push_back(chat);
                    // If this round's update failed, the last entry belongs to an earlier message
                    // that must still be checked, hence the comparison before removing it.
                    if (!mine.edited_messages.empty() && mine.edited_messages.back() == message) {
                        mine.edited_messages.pop_back();
                    }
                } else {
                    // A delete that reported an error must have left the chat in place.
                    mine.chats.push_back(chat);
                }
            } else {
                mine.chats.push_back(chat);
            }
        }
        // Taken once per writer, after its rounds, so the lock does not serialize the database
        // calls being tested.
        std::lock_guard lk(m);
        operations += done;
        failures.insert(failures.end(), failed.begin(), failed.end());
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < k_writers; ++w) threads.emplace_back(writer, w);
    // The threads use this function's locals by reference, so they must all finish before the
    // results are read or the function returns.
    for (auto& t : threads) t.join();

    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << operations << " operations failed; first: "
                                  << failures.front();
    for (const auto& mine : acked) {
        for (const auto& c : mine.chats) {
            ASSERT_EQ(text("SELECT title FROM chats WHERE id = ?1", {c}), "renamed") << c;
        }
        for (const auto& c : mine.deleted_chats) {
            ASSERT_EQ(count("SELECT COUNT(*) FROM chats WHERE id = ?1", {c}), 0) << c;
            ASSERT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1", {c}), 0) << c;
        }
        for (const auto& id : mine.edited_messages) {
            ASSERT_EQ(text("SELECT content FROM chat_messages WHERE id = ?1", {id}), "edited") << id;
        }
        // An exact count catches an acknowledged append that was lost as well as one that was
        // reported failed but stored anyway.
        ASSERT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1", {mine.session_chat}),
                  static_cast<std::int64_t>(mine.appended.size()));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE id LIKE 'orphan-%'"), 0);
    // The search index agrees with the table it indexes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages_fts WHERE chat_messages_fts MATCH 'edited'"),
              count("SELECT COUNT(*) FROM chat_messages WHERE content = 'edited'"));
}

}  // namespace
}  // namespace orvo::db::test
