// The session's compaction state on a migrated database: one window
// compaction per mark, and a checkpoint stored only while the session holds
// the conversation it was read from.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "db/compaction_queries.h"
#include "db/session_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

// Checks the compaction calls against one session, s1, whose active chat is chat-a. A window
// compaction names the mark it started from and the mark it moves to, while a checkpoint names the
// chat and the mark it was read at. Both tests compare what a call returned with the stored row,
// read back through state().
class CompactionQueries : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        ASSERT_TRUE(create_session(store(), "s1", "key-1", "global", ""));
        ASSERT_TRUE(set_session_active_chat_id(store(), "s1", "chat-a"));
    }
    CompactionState state() {
        // The outer result fails on a database error and the inner optional is empty for an
        // unknown session. Either one fails the test, but an empty state is returned so nothing
        // dereferences a missing value.
        auto s = get_compaction_state(store(), "s1");
        EXPECT_TRUE(s && *s);
        return s && *s ? **s : CompactionState{};
    }
};

TEST_F(CompactionQueries, AWindowCompactionIsRecordedOncePerMark) {
    EXPECT_EQ(get_compaction_state(store(), "missing").value(), std::nullopt);
    EXPECT_EQ(state().summarized, 0);
    // The mark moves from 0 to 22 here, so the repeat below that still expects 0 is refused, while
    // the later call expecting 22 succeeds and moves it to 25.
    ASSERT_TRUE(record_window_compaction(store(), "s1", 0, 22, "digest").value());
    // A second run that read the old mark digests nothing again.
    EXPECT_FALSE(record_window_compaction(store(), "s1", 0, 22, "digest again").value());
    auto s = state();
    EXPECT_EQ(s.summary, "digest");
    EXPECT_EQ(s.summarized, 22);
    EXPECT_EQ(s.compactions, 1);
    ASSERT_TRUE(record_window_compaction(store(), "s1", 22, 25, "more").value());
    EXPECT_EQ(state().compactions, 2);
}

TEST_F(CompactionQueries, ACheckpointLandsOnlyOnTheConversationItRead) {
    struct Case {
        const char* name;
        std::function<void(const Store&)> meanwhile;
        bool stored;
    };
    const std::vector<Case> cases{
        {"unchanged", [](const Store&) {}, true},
        {"more digested since", [](const Store& s) { (void)record_window_compaction(s, "s1", 22, 30, "d2"); }, true},
        {"cleared", [](const Store& s) { (void)reset_session_conversation(s, "s1"); }, false},
        {"another chat", [](const Store& s) { (void)set_session_active_chat_id(s, "s1", "chat-b"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("UPDATE sessions SET active_chat_id = 'chat-a', last_summarized_count = 0, summary = NULL");
        ASSERT_TRUE(record_window_compaction(store(), "s1", 0, 22, "digest").value());
        c.meanwhile(store());
        // A mark that has grown from 22 to 30 still accepts a checkpoint read at 22; a cleared
        // session or one on chat-b does not. The summary is checked as well, so a refusal must
        // also leave the row without the checkpoint.
        EXPECT_EQ(store_checkpoint_if_current(store(), "s1", "chat-a", 22, "checkpoint").value(), c.stored);
        EXPECT_EQ(state().summary == "checkpoint", c.stored);
    }
    // The same chat set again keeps its mark.
    sql("UPDATE sessions SET active_chat_id = 'chat-a', last_summarized_count = 7");
    ASSERT_TRUE(set_session_active_chat_id(store(), "s1", "chat-a"));
    EXPECT_EQ(state().summarized, 7);
}

}  // namespace
}  // namespace orvo::db::test
