/*
 * Checks how a question to the user blocks its caller and how that wait can end: by an answer, a
 * refused announcement, a time limit, a cancelled run or a dropped entry. ask_user announces the
 * question to Screen, which plays the client, and waits on an entry in the shared PendingAsks
 * table, which answer() takes out as the hub would. The tests therefore ask on a second thread,
 * wait until Screen has seen the question, and only then act. After most of these endings they
 * also check that the table is empty.
 */
#include "tools/ask_user.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A client's side: the questions it saw and a way to answer by id.
struct Screen {
    // Guards the list and the flag, since the announcer runs on the asking thread while the test
    // reads from its own.
    std::mutex mu;
    std::vector<std::tuple<std::string, std::string, json>> asked;
    bool closed = false;

    // The callback keeps a pointer to this object. In the fixture screen is declared before ctx
    // and so outlives it.
    AskAnnouncer announcer() {
        return [this](const std::string& id, const std::string& prompt, json widgets) {
            std::lock_guard lk(mu);
            if (closed) return false;
            asked.emplace_back(id, prompt, std::move(widgets));
            return true;
        };
    }
    std::string id_of(std::size_t i) {
        std::lock_guard lk(mu);
        return std::get<0>(asked.at(i));
    }
    std::size_t count() {
        std::lock_guard lk(mu);
        return asked.size();
    }
};

// What the hub does with an "ask_response": take the entry out, deliver.
bool answer(PendingAsks& table, const std::string& id, std::string text) {
    std::lock_guard lk(table.mu);
    auto node = table.value.extract(id);
    // False means either that no entry has this id or that nobody took the text.
    return !node.empty() && node.mapped().send(std::move(text));
}

struct AskUserFixture : ::testing::Test {
    AskUserFixture() {
        ctx.ask_announcer = screen.announcer();
        ctx.pending_asks = table;
    }
    std::size_t entries() {
        std::lock_guard lk(table->mu);
        return table->value.size();
    }
    Screen screen;
    std::shared_ptr<PendingAsks> table = std::make_shared<PendingAsks>();
    ToolContext ctx;
};

TEST_F(AskUserFixture, WithoutSenderOrTableNoAnswerAndNothingSent) {
    ToolContext no_sender = ctx;
    no_sender.ask_announcer = nullptr;
    EXPECT_FALSE(ask_user(json::array(), no_sender, "q"));
    ToolContext no_table = ctx;
    no_table.pending_asks = nullptr;
    EXPECT_FALSE(ask_user(json::array(), no_table, "q"));
    EXPECT_FALSE(ask_user(json::array(), new_tool_context(), "q"));
    EXPECT_EQ(screen.count(), 0u);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(AskUserFixture, AnswersComeBackUnchangedToTheirOwnQuestion) {
    // Two questions at once; the second is answered first. The empty text
    // and the skip marker are answers like any other.
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{{"", "__skip__"}, {"a", "b"}}) {
        std::optional<std::string> got1, got2;
        std::thread t1([&] { got1 = ask_user(json::array({json{{"type", "options"}}}), ctx, "one"); });
        // Waiting for the first question before starting the second fixes their order, so index 0
        // is "one" and index 1 is "two".
        ASSERT_TRUE(orvo::test::eventually([&] { return screen.count() == 1; }));
        std::thread t2([&] { got2 = ask_user(json::array(), ctx, "two"); });
        ASSERT_TRUE(orvo::test::eventually([&] { return screen.count() == 2; }));
        const std::string id1 = screen.id_of(0), id2 = screen.id_of(1);
        EXPECT_NE(id1, id2);
        EXPECT_EQ(id1.size(), 36u);
        // The ids are version 4 UUIDs in text form: 36 characters, with the version digit at index
        // 8 + 1 + 4 + 1 = 14.
        EXPECT_EQ(id1[14], '4');
        ASSERT_TRUE(answer(*table, id2, second));
        t2.join();
        ASSERT_TRUE(answer(*table, id1, first));
        t1.join();
        EXPECT_EQ(got1, first);
        EXPECT_EQ(got2, second);
        EXPECT_EQ(std::get<1>(screen.asked[0]), "one");
        EXPECT_EQ(std::get<2>(screen.asked[0]), json::parse(R"([{"type":"options"}])"));
        EXPECT_EQ(entries(), 0u);
        std::lock_guard lk(screen.mu);
        screen.asked.clear();
    }
}

TEST_F(AskUserFixture, EveryOtherEndLeavesNoEntry) {
    // Closed event stream: no answer at once.
    {
        std::lock_guard lk(screen.mu);
        screen.closed = true;
    }
    // If a refused announcement did not end the wait, this call would block for ten minutes.
    EXPECT_FALSE(ask_user(json::array(), ctx, "q", 10min));
    EXPECT_EQ(entries(), 0u);
    {
        std::lock_guard lk(screen.mu);
        screen.closed = false;
    }
    // The wait's limit: the late answer finds nobody, and is dropped.
    EXPECT_FALSE(ask_user(json::array(), ctx, "q", 20ms));
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(answer(*table, screen.id_of(0), "late"));
    // Cancellation of the run.
    std::optional<std::string> got = "unset";
    std::thread t([&] { got = ask_user(json::array(), ctx, "q"); });
    // The timed-out question was number one. The refused one was never recorded.
    ASSERT_TRUE(orvo::test::eventually([&] { return screen.count() == 2; }));
    ctx.cancel.cancel();
    t.join();
    EXPECT_FALSE(got);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(AskUserFixture, DroppedEntryEndsTheWaitUnanswered) {
    std::optional<std::string> got = "unset";
    std::thread t([&] { got = ask_user(json::array(), ctx, "q"); });
    ASSERT_TRUE(orvo::test::eventually([&] { return screen.count() == 1; }));
    {
        std::lock_guard lk(table->mu);
        table->value.clear();
    }
    t.join();
    EXPECT_FALSE(got);
}

}  // namespace
}  // namespace orvo::tools
