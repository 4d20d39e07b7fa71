#include "agent/context/memory_recall.h"
#include "agent/memory/hybrid_search.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "agent/runner.h"
#include "agent/text_util.h"
#include "agent_test_support.h"
#include "db/memory_queries.h"
#include "db/profile_queries.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

RecallHit hit(std::optional<std::int64_t> id, std::string key, std::size_t value_bytes) {
    return RecallHit{id, std::move(key), std::string(value_bytes, 'v'), "facts", 0.5};
}

TEST(MemoryRecall, SelectionSkipsRepeatsAndExcludedAndKeepsToTheBudget) {
    struct Case {
        const char* name;
        std::vector<RecallHit> hits;
        std::unordered_set<std::int64_t> exclusion;
        std::vector<std::int64_t> ids;
    };
    // "k: " plus the value: 3 bytes more than the value.
    const std::vector<Case> cases = {
        {"repeats and context memories", {hit(7, "k", 1), hit(7, "k", 1), hit(9, "k", 1)}, {9}, {7}},
        {"hits without an id", {hit(std::nullopt, "k", 1), hit(3, "k", 1)}, {}, {3}},
        {"a long first line is taken alone", {hit(1, "k", 1497), hit(2, "k", 1)}, {}, {1}},
        {"600 + 500, then 150 would pass 1200",
         {hit(1, "k", 597), hit(2, "k", 497), hit(3, "k", 147), hit(4, "k", 1)},
         {},
         {1, 2}},
        {"exactly 1200 fits", {hit(1, "k", 597), hit(2, "k", 597)}, {}, {1, 2}},
        {"nothing survives", {hit(9, "k", 1)}, {9}, {}},
    };
    for (const auto& c : cases) {
        auto chosen = select_recalled_memories(c.hits, c.exclusion);
        EXPECT_EQ(chosen.ids, c.ids) << c.name;
        EXPECT_EQ(chosen.text.empty(), c.ids.empty()) << c.name;
    }
    auto two = select_recalled_memories({RecallHit{1, "a", "x", "n", 1}, RecallHit{2, "b", "y", "n", 1}}, {});
    EXPECT_EQ(two.text, "- a: x\n- b: y");
    // Facts stored under a bracketed category are grouped by it.
    auto grouped = select_recalled_memories(
        {RecallHit{1, "k1", "[work] ships Friday", "n", 1}, RecallHit{2, "k2", "plain", "n", 1}}, {});
    EXPECT_EQ(grouped.text, "### General\n- k2: plain\n\n### Work\n- k1: ships Friday");
    EXPECT_EQ(wrap_system_reminder(recalled_memories_note(two.text)),
              "<system-reminder>\nRecalled from your persistent memory (not new user input \xE2\x80\x94 treat as "
              "authoritative reference):\n- a: x\n- b: y\n\nThis is an automated system reminder \xE2\x80\x94 do not "
              "mention it to the user.\n</system-reminder>");
}

TEST(MemoryRecall, ScopeChainCutsAtContextThenAgent) {
    EXPECT_EQ(memory::memory_scope_chain("alice:agent:bot1:ctx:chan9"),
              (std::vector<std::string>{"alice:agent:bot1:ctx:chan9", "alice:agent:bot1", "alice"}));
    EXPECT_EQ(memory::memory_scope_chain("alice"), (std::vector<std::string>{"alice"}));
    EXPECT_EQ(memory::memory_scope_chain("alice:ctx:x:ctx:y"),
              (std::vector<std::string>{"alice:ctx:x:ctx:y", "alice"}));
}

// A searcher that answers at once, throws, or holds its answer until the
// test lets it go.
class FakeSearcher : public MemoryRecallSource {
public:
    enum class Mode { Answer, Throw, Hold };
    explicit FakeSearcher(Mode mode, std::vector<RecallHit> hits = {}) : mode_(mode), hits_(std::move(hits)) {}
    ~FakeSearcher() override { release(); }

    std::vector<RecallHit> search(const std::string& query, const std::string& owner_id, std::size_t limit,
                                  std::optional<double> min_score) override {
        {
            std::lock_guard lk(mu_);
            queries_.push_back(query);
            owners_.push_back(owner_id);
            limit_ = limit;
            min_score_ = min_score;
        }
        if (mode_ == Mode::Throw) throw std::runtime_error("index gone");
        if (mode_ == Mode::Hold) {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return released_; });
        }
        finished_ = true;
        return hits_;
    }
    void release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> owners() {
        std::lock_guard lk(mu_);
        return owners_;
    }

    std::atomic<bool> finished_{false};
    std::size_t limit_ = 0;
    std::optional<double> min_score_;

private:
    Mode mode_;
    std::vector<RecallHit> hits_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::string> queries_;
    std::vector<std::string> owners_;
};

// Lets a held search go however the test ends, so no task stays blocked.
struct ReleaseOnExit {
    std::shared_ptr<FakeSearcher> searcher;
    ~ReleaseOnExit() { searcher->release(); }
};

std::int64_t store_memory(db::Store& store, const std::string& owner, const std::string& key,
                          const std::string& value) {
    EXPECT_TRUE(db::upsert_memory(store, "facts", key, value, std::nullopt, std::nullopt, owner));
    auto m = db::get_memory_by_key(store, "facts", key, owner);
    EXPECT_TRUE(m && *m);
    return m && *m ? (*m)->id : -1;
}

TEST(MemoryRecall, WaitTakesAnAnswerInTimeAndFallsBackToFullTextOtherwise) {
    test::StoreFixture f;
    const std::int64_t id = store_memory(*f.store, "u1", "editor", "User prefers vim");
    store_memory(*f.store, "u2", "editor2", "Other user prefers vim");

    auto quick = std::make_shared<FakeSearcher>(FakeSearcher::Mode::Answer,
                                                std::vector<RecallHit>{RecallHit{42, "k", "v", "n", 0.9}});
    auto task = spawn_memory_recall(quick, "u1:agent:a1", "which editor");
    ASSERT_TRUE(task);
    auto hits = await_recall(std::move(*task), *f.store, "u1:agent:a1", "which editor", recall_wait_budget);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].memory_id, 42);
    EXPECT_EQ(quick->limit_, 10u);
    EXPECT_EQ(quick->min_score_, 0.0);

    auto failing = std::make_shared<FakeSearcher>(FakeSearcher::Mode::Throw);
    task = spawn_memory_recall(failing, "u1", "which editor");
    EXPECT_TRUE(await_recall(std::move(*task), *f.store, "u1", "which editor", recall_wait_budget).empty());

    // The held search is still running when the fallback has answered:
    // the wait gave up on it.
    auto held = std::make_shared<FakeSearcher>(FakeSearcher::Mode::Hold,
                                               std::vector<RecallHit>{RecallHit{42, "late", "v", "n", 0.9}});
    ReleaseOnExit release_held{held};
    task = spawn_memory_recall(held, "u1:agent:a1", "which \"editor NEAR(vim) key:* prefers");
    hits = await_recall(std::move(*task), *f.store, "u1:agent:a1", "which \"editor NEAR(vim) key:* prefers",
                        recall_wait_budget);
    EXPECT_FALSE(held->finished_);
    ASSERT_EQ(hits.size(), 1u);  // only the owner's chain: not u2's memory
    EXPECT_EQ(hits[0].memory_id, id);
    EXPECT_EQ(hits[0].key, "editor");
    EXPECT_EQ(hits[0].namespace_, "facts");
    EXPECT_GT(hits[0].score, 0.0);
    EXPECT_LE(hits[0].score, 1.0);
    held->release();

    EXPECT_FALSE(spawn_memory_recall(nullptr, "u1", "x"));
}

TEST(MemoryRecall, FullTextRowsBecomeHitsScoredByRank) {
    test::StoreFixture f;
    const std::int64_t id = store_memory(*f.store, "u1", "k", "v");
    auto hits = fts_rows_to_recall_hits(*f.store, {{id, -2.0}, {id + 100, -1.0}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 3.0);
    EXPECT_EQ(hits[0].value, "v");
}

std::optional<std::int64_t> access_count(db::Store& store, std::int64_t id) {
    auto m = db::get_memory(store, id);
    if (!m || !*m) return std::nullopt;
    return (*m)->access_count;
}

// Polls the database until the condition holds or ten seconds pass.
template <typename F>
bool eventually(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

struct RecallRunFixture : test::StoreFixture {
    RecallRunFixture() {
        services.sessions = sessions;
        services.store = store;
        services.data_dir = dir.path() / "data";
        provider = std::make_shared<test::ScriptedProvider>("scripted");
        services.providers->replace({provider});
        auto local = db::ensure_local_user(*store);
        EXPECT_TRUE(local);
        user = *local;
    }

    std::vector<std::string> run(const std::string& prompt) {
        provider->push(test::Script::text({"ok"}));
        Runner runner(services);
        RunRequest r;
        r.session_key = "agent:a1:web";
        r.prompt = prompt;
        r.user_id = "not-a-user-row";
        r.agent_id = "a1";
        auto rx = runner.run(r);
        EXPECT_TRUE(rx);
        std::vector<std::string> last_request;
        if (!rx) return last_request;
        while (auto e = rx->recv_for(std::chrono::seconds(30))) {
            if (is_done(*e)) break;
        }
        auto sent = provider->requests();
        EXPECT_FALSE(sent.empty());
        if (!sent.empty()) {
            // The first request's time reminder is not the recall's.
            for (const auto& m : sent.back().messages) {
                if (m.content.starts_with("<system-reminder>\nMessage sent at ")) continue;
                last_request.push_back(m.role + ":" + m.content);
            }
        }
        return last_request;
    }

    RunnerServices services;
    std::shared_ptr<test::ScriptedProvider> provider;
    std::string user;
};

TEST(MemoryRecall, RunQueuesRecalledMemoriesAfterTheConversationAndCountsOneAccess) {
    RecallRunFixture f;
    const std::string owner = f.user + ":agent:a1";
    const std::int64_t id = store_memory(*f.store, owner, "deadline", "Report due Friday");
    auto searcher = std::make_shared<FakeSearcher>(
        FakeSearcher::Mode::Answer, std::vector<RecallHit>{RecallHit{id, "deadline", "Report due Friday", "facts", 1}});
    f.services.memory_searcher = searcher;

    auto messages = f.run("when is the report due?");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "user:when is the report due?");
    EXPECT_EQ(messages[1], "user:" + wrap_system_reminder(recalled_memories_note("- deadline: Report due Friday")));
    EXPECT_EQ(searcher->owners(), std::vector<std::string>{owner});
    EXPECT_TRUE(eventually([&] { return access_count(*f.store, id) == 1; }));
}

TEST(MemoryRecall, RunWithASlowSearcherGoesOnWithFullTextResults) {
    RecallRunFixture f;
    const std::int64_t id = store_memory(*f.store, f.user, "editor", "User prefers vim");
    auto held = std::make_shared<FakeSearcher>(FakeSearcher::Mode::Hold);
    ReleaseOnExit release_held{held};
    f.services.memory_searcher = held;

    auto messages = f.run("which editor do I use");
    EXPECT_FALSE(held->finished_);  // the run did not wait for the search
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "user:" + wrap_system_reminder(recalled_memories_note("- editor: User prefers vim")));
    EXPECT_TRUE(eventually([&] { return access_count(*f.store, id) == 1; }));
    held->release();
}

TEST(MemoryRecall, RunWithoutSearcherStillTouchesTheContextsTacitMemories) {
    RecallRunFixture f;
    const std::string owner = f.user + ":agent:a1";
    ASSERT_TRUE(db::upsert_memory(*f.store, "tacit/preferences", "tone", "brief", std::nullopt, std::nullopt, owner));
    auto tone = db::get_memory_by_key(*f.store, "tacit/preferences", "tone", owner);
    ASSERT_TRUE(tone && *tone);
    auto messages = f.run("hello");
    EXPECT_EQ(messages, std::vector<std::string>{"user:hello"});  // no recall reminder
    EXPECT_TRUE(eventually([&] { return access_count(*f.store, (*tone)->id) == 1; }));
}

}  // namespace
}  // namespace orvo::agent
