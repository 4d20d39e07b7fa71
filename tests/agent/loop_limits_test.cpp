// What a usage report and the adaptive iteration limit do to the following
// iterations of a run: the provider's own prompt count lowers the headroom
// the next iteration's window works against, and past max_iterations a run
// goes on, with one line saying so, until the user asks it to stop.
#include <gtest/gtest.h>

#include <string>

#include "agent/runner.h"
#include "agent_test_support.h"
#include "core/log.h"
#include "db/statement.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

class LogCapture {
public:
    LogCapture() { core::init_logging({.dir = dir_.path(), .filter = "debug", .console = false}); }
    ~LogCapture() { core::init_logging({.dir = {}, .filter = "info", .console = true}); }
    std::string text() {
        core::flush_logs();
        return orvo::test::read_file(dir_ / "orvo.log");
    }

private:
    orvo::test::TempDir dir_;
};

// A blank answer (retried in the next iteration) with this usage report.
Script blank_with_usage(std::uint32_t input_tokens) {
    return Script::answer({ai::StreamEvent::text_delta("  "),
                           ai::StreamEvent::usage_event(ai::TokenUsage{input_tokens, 5, 0, 0, 0}),
                           ai::StreamEvent::done("end_turn")});
}

struct LoopFixture : test::StoreFixture {
    LoopFixture() {
        services.sessions = sessions;
        services.data_dir = dir.path() / "data";
        services.providers->replace({provider});
    }
    std::string session() {
        auto s = sessions->get_or_create("agent:a1:web", "u1");
        EXPECT_TRUE(s);
        return s ? s->id : std::string();
    }
    void run(const std::string& prompt, std::uint64_t max_iterations = 0) {
        Runner runner(services);
        RunRequest r;
        r.session_key = "agent:a1:web";
        r.prompt = prompt;
        r.agent_id = "a1";
        r.max_iterations = max_iterations;
        auto rx = runner.run(r);
        ASSERT_TRUE(rx) << rx.error().message;
        while (auto e = rx->recv_for(std::chrono::seconds(30))) {
            if (is_done(*e)) break;
        }
    }
    RunnerServices services;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>("p");
};

std::size_t messages_containing(const ai::ChatRequest& r, std::string_view text) {
    std::size_t n = 0;
    for (const auto& m : r.messages) n += m.content.find(text) != std::string::npos ? 1 : 0;
    return n;
}

TEST(LoopLimits, UsageReportSetsTheCorrectionOfTheNextIteration) {
    struct Row {
        std::string name;
        std::uint32_t reported_input_tokens;
        std::size_t older_kept;  // of the 20 older messages, in the second request
    };
    // The window of an uncatalogued model: 80,000 tokens.
    for (const Row& row : {Row{"prompt count near the estimate keeps the history", 200, 20},
                           Row{"prompt count past the window cuts all older messages", 90'000, 0}}) {
        SCOPED_TRACE(row.name);
        LoopFixture f;
        const std::string id = f.session();
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(f.sessions->append_message(id, i % 2 == 0 ? "user" : "assistant",
                                                   "older message " + std::to_string(i), {}, {}, {}));
        }
        // An hour old: the window never cuts the run's own messages.
        auto conn = db::get_conn(*f.store);
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute("UPDATE chat_messages SET created_at = created_at - 3600"));
        f.provider->push(blank_with_usage(row.reported_input_tokens));
        f.provider->push(Script::text({"answer"}));
        f.provider->push(Script::text({"answer"}));  // for the checkpoint a cut starts
        f.run("the question");
        std::vector<ai::ChatRequest> requests;  // the run's own, without the checkpoint
        for (auto& r : f.provider->requests()) {
            if (messages_containing(r, "the question") != 0) requests.push_back(std::move(r));
        }
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(messages_containing(requests[0], "older message "), 20u);
        EXPECT_EQ(messages_containing(requests[1], "older message "), row.older_kept);
        EXPECT_EQ(messages_containing(requests[1], "the question"), 1u);  // the run's own message stays
    }
}

TEST(LoopLimits, PastMaxIterationsTheRunGoesOnUntilTheUserAsksToStop) {
    struct Row {
        std::string name;
        std::string prompt;
        std::size_t calls;
        bool extended;
        bool stopped;
    };
    for (const Row& row : {Row{"progress extends the run once, with one line", "go on", 3, true, false},
                           Row{"a stop request ends it at the limit", "stop", 2, false, true}}) {
        SCOPED_TRACE(row.name);
        LogCapture logs;
        LoopFixture f;
        f.provider->push(blank_with_usage(10));
        f.provider->push(blank_with_usage(10));
        f.provider->push(Script::text({"done"}));
        f.run(row.prompt, 2);
        EXPECT_EQ(f.provider->calls(), row.calls);
        const std::string text = logs.text();
        const auto extending = text.find("adaptive limit: extending past 2 (making progress)");
        EXPECT_EQ(extending != std::string::npos, row.extended) << text;
        if (row.extended) {
            EXPECT_EQ(text.find("adaptive limit: extending past", extending + 1), std::string::npos);
        }
        EXPECT_EQ(text.find("agentic loop stopping at adaptive iteration limit \xE2\x80\x94 no progress") !=
                      std::string::npos,
                  row.stopped)
            << text;
    }
}

}  // namespace
}  // namespace orvo::agent
