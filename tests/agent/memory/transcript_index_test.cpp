// The transcript index over a real session and chat, with embeddings from a
// local embedding service.
#include <gtest/gtest.h>

#include "agent/memory/transcript_index.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "core/uuid.h"
#include "db/chat_queries.h"
#include "db/query_calls.h"
#include "db/session_queries.h"
#include "memory_recall_support.h"
#include "support/fake_embedding_server.h"
#include "support/temp_dir.h"

namespace orvo::agent::memory {
namespace {

// One chunk row joined with its embedding. The fields stand in the column order of the SELECT in
// chunks(), which fills them by position, so a change to one needs the same change to the other.
struct SessionChunk {
    std::int64_t chunk_index = 0;
    std::string text;
    std::string path;
    std::int64_t start_char = 0;
    std::int64_t end_char = 0;
    // Length of the stored embedding in bytes. At four bytes a float, a 768-dimension vector gives
    // 3072.
    std::int64_t blob_bytes = 0;

    // Lets a test compare whole lists of rows in one EXPECT_EQ.
    bool operator==(const SessionChunk&) const = default;
};

class TranscriptIndex : public test::RecallDb {
protected:
    // The base class runs first because store() dereferences the handle it opens. The log goes to
    // a temporary directory at debug level for orvo_agent, so that log_text() can read lines back.
    void SetUp() override {
        RecallDb::SetUp();
        core::init_logging({.dir = logs.path(), .filter = "info,orvo_agent=debug", .console = false});
        embedder = std::make_shared<ai::OllamaEmbeddingProvider>(
            ai::new_ollama_embedding_provider(server.base_url(), "nomic-embed-text"));
        auto s = db::create_session(store(), "s1", "main", "user", "u1");
        ASSERT_TRUE(s) << s.error().to_string();
        session_id = s->id;
        ASSERT_TRUE(db::create_chat(store(), "c1", "main", "Chat", std::nullopt));
    }
    // Points logging back at the console before the fixture's log directory goes away with its
    // members.
    void TearDown() override { core::init_logging({.dir = {}, .filter = "info", .console = true}); }

    // A failed ASSERT here returns from say() alone; the calling test goes on with the failure
    // recorded.
    void say(const std::string& role, const std::string& content) {
        auto m = db::create_chat_message(store(), core::new_uuid_v4(), "c1", role, content, std::nullopt);
        ASSERT_TRUE(m) << m.error().to_string();
    }
    // The inner join hides a chunk that has no embedding, so an empty result can also mean that
    // the text was stored without a vector. Ordering by id gives the rows in the order they were
    // written.
    std::vector<SessionChunk> chunks() {
        auto rows = db::query_all_on(
            store(),
            "SELECT c.chunk_index, c.text, c.path, c.start_char, c.end_char, length(e.embedding) FROM memory_chunks c "
            "JOIN memory_embeddings e ON e.chunk_id = c.id WHERE c.source = 'session' AND c.memory_id IS NULL "
            "AND c.user_id = 'u1' ORDER BY c.id",
            {}, [](const db::Row& row) -> db::DbResult<SessionChunk> {
                db::RowReader r(row);
                SessionChunk c{r.i64(0), r.string(1), r.string(2), r.i64(3), r.i64(4), r.i64(5)};
                return r.finish(std::move(c));
            });
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<SessionChunk>{};
    }
    // Gives 0 when the session has no mark yet and -1 when it cannot be read or does not exist, so
    // the two cases stay apart in a failure message.
    std::int64_t mark() {
        auto s = db::get_session(store(), session_id);
        return s && *s ? (**s).last_embedded_message_id.value_or(0) : -1;
    }
    std::int64_t max_rowid() {
        auto n = db::query_one_on(store(), "SELECT MAX(rowid) FROM chat_messages", {},
                                  [](const db::Row& r) { return r.get_i64(0); });
        return n ? *n : -1;
    }
    std::string log_text() {
        // Flushed first, since lines still in a buffer would be missing from the file.
        core::flush_logs();
        return orvo::test::read_file(logs / "orvo.log");
    }

    orvo::test::TempDir logs;
    orvo::test::FakeEmbeddingServer server;
    std::shared_ptr<ai::EmbeddingProvider> embedder;
    std::string session_id;
};

TEST_F(TranscriptIndex, SevenMessagesGiveTwoBatchesAndTheMarkMoves) {
    // Even numbers are the user's and odd ones the assistant's. Seven messages split into a batch
    // of five (0 to 4) and a batch of two (5 and 6).
    for (int i = 0; i < 7; ++i) say(i % 2 ? "assistant" : "user", "message " + std::to_string(i));
    say("system", "not indexed");
    say("tool", "not indexed either");
    say("user", "");
    index_transcript(store(), *embedder, session_id, "c1", "u1");
    const std::string first =
        "user: message 0\nassistant: message 1\nuser: message 2\nassistant: message 3\nuser: message 4";
    const std::string second = "assistant: message 5\nuser: message 6";
    // Both rows have chunk_index 0 and start at 0: a batch is stored as its own chunk, not as a
    // slice of a longer text, and the session id goes in the path column.
    EXPECT_EQ(chunks(), (std::vector<SessionChunk>{
                            {0, first, session_id, 0, static_cast<std::int64_t>(first.size()), 768 * 4},
                            {0, second, session_id, 0, static_cast<std::int64_t>(second.size()), 768 * 4}}));
    EXPECT_EQ(mark(), max_rowid() - 3);  // the seventh message; the three after it are not kept
    const auto text = log_text();
    EXPECT_NE(text.find("updated transcript index high-water mark session_id=" + session_id), std::string::npos)
        << text;

    // Nothing new: nothing written, the mark stays.
    const auto requests = server.embedded_batches().size();
    // The three skipped messages still lie past the mark, so this call may meet them again and
    // must make no batch of them.
    index_transcript(store(), *embedder, session_id, "c1", "u1");
    EXPECT_EQ(server.embedded_batches().size(), requests);
    EXPECT_EQ(chunks().size(), 2u);

    // Only the messages after the mark are read the next time.
    say("user", "message 7");
    index_transcript(store(), *embedder, session_id, "c1", "u1");
    ASSERT_EQ(chunks().size(), 3u);
    EXPECT_EQ(chunks().back().text, "user: message 7");
    // The mark passes over the three skipped rows on its way to message 7.
    EXPECT_EQ(mark(), max_rowid());
}

TEST_F(TranscriptIndex, LongContentsAreCutAt500BytesOnACharacterBoundary) {
    say("user", std::string(1200, 'a'));
    std::string euros;
    // A euro sign takes three bytes in UTF-8, so 300 of them are 900 bytes. A cut at 500 would
    // fall inside the 167th sign; 166 whole ones make the 498 bytes expected below.
    for (int i = 0; i < 300; ++i) euros += "\xE2\x82\xAC";
    say("assistant", euros);
    index_transcript(store(), *embedder, session_id, "c1", "u1");
    auto rows = chunks();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "user: " + std::string(500, 'a') + "\nassistant: " + euros.substr(0, 498));
}

TEST_F(TranscriptIndex, AFailedBatchStillCountsForTheMark) {
    // Six messages make two batches, five and one, and both fail.
    for (int i = 0; i < 6; ++i) say("user", "message " + std::to_string(i));
    // Nothing is expected to listen on this port, so the request fails at the connection.
    auto gone = std::make_shared<ai::OllamaEmbeddingProvider>(
        ai::new_ollama_embedding_provider("http://127.0.0.1:1", "nomic-embed-text"));
    index_transcript(store(), *gone, session_id, "c1", "u1");
    EXPECT_TRUE(chunks().empty());
    // The mark moves although nothing was stored. As reading starts after the mark, a later call
    // does not take these messages up again.
    EXPECT_EQ(mark(), max_rowid());
    EXPECT_NE(log_text().find("transcript embedding failed"), std::string::npos);
}

}  // namespace
}  // namespace orvo::agent::memory
