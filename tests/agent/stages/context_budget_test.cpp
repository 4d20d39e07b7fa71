// The run's context budget follows its model's window from the catalogue,
// less the fixed part of its requests (the system prompt and the tool
// definitions, plus 4,000); a model the catalogue does not know gets 80,000
// tokens. The budget shows in the correction a context overflow makes: a
// fifth of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/stages/stage_basics.h"
#include "agent_test_support.h"
#include "core/log.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

// Runs a whole agent turn against a scripted provider whose first answer is a context overflow,
// then reads the budget and the correction back from the log that the run wrote. The catalogue
// below supplies the window, and its two ways of not knowing one, no value and 0, must end in the
// same fallback. The second test calls the overhead estimate directly, without a runner, and pins
// how it rounds.
struct Windows final : ModelCatalog {
    std::optional<std::uint64_t> context_window(std::string_view model) const override {
        if (model == "p/big") return 200'000;
        if (model == "p/huge") return 2'000'000;
        if (model == "p/zero") return 0;
        return std::nullopt;
    }
};

TEST(ContextBudget, OverflowCorrectionIsAFifthOfTheModelsBudget) {
    struct Row {
        std::string model;
        // The window the budget is expected to start from, which for the first two rows is the
        // fallback and not what the catalogue returns.
        std::uint64_t window;
    };
    const Row rows[] = {
        {"p/unknown", 80'000},  // unknown
        {"p/zero", 80'000},     // a window of 0 counts as unknown
        {"p/big", 200'000},
        {"p/huge", 2'000'000},  // the budget is capped at 500,000
    };
    // Reads a number from a "name=value" log line. The leading space keeps a name from matching
    // the tail of a longer one, and the 2 skips that space and the "=". A missing field gives 0,
    // which the checks below reject.
    const auto field = [](const std::string& line, const std::string& name) -> std::uint64_t {
        const auto at = line.find(" " + name + "=");
        if (at == std::string::npos) return 0;
        return std::stoull(line.substr(at + name.size() + 2));
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.model);
        orvo::test::TempDir logs;
        // Each row logs into a fresh directory, so the searches below can only find lines of this
        // row's run.
        core::init_logging({.dir = logs.path(), .filter = "debug", .console = false});
        test::StoreFixture f;
        RunnerServices services;
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        services.models = std::make_shared<Windows>();
        auto provider = std::make_shared<ScriptedProvider>("p");
        // The scripts are used in order: the overflow first, then an answer that ends the run,
        // hence the two calls expected below.
        provider->push(Script::fails(ai::ProviderError::context_overflow()));
        provider->push(Script::text({"fits now"}));
        services.providers->replace({provider});
        RunRequest r;
        r.session_key = "agent:a1:web";
        r.prompt = "hello";
        r.agent_id = "a1";
        r.model_override = row.model;
        Runner runner(services);
        auto rx = runner.run(r);
        ASSERT_TRUE(rx) << rx.error().message;
        while (auto e = rx->recv_for(std::chrono::seconds(30))) {
            if (is_done(*e)) break;
        }
        EXPECT_EQ(provider->calls(), 2u);
        // Lines still buffered would be missing from the file read next.
        core::flush_logs();
        const std::string text = orvo::test::read_file(logs / "orvo.log");
        core::init_logging({.dir = {}, .filter = "info", .console = true});
        // Cuts from the marker to the end of its line, which drops whatever prefix the logger puts
        // before the message.
        const auto line_at = [&](const std::string& what) {
            const auto at = text.find(what);
            return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
        };
        const std::string budget = line_at("context budget ");
        ASSERT_FALSE(budget.empty()) << text;
        // The system prompt alone is some thousand bytes.
        const std::uint64_t fixed = field(budget, "fixed_overhead_tokens");
        EXPECT_GT(fixed, 4000u);
        // With a fixed part of 6,000, say, the fallback leaves 74,000 and a correction of 14,800;
        // the largest window hits the cap and gives 100,000.
        const std::uint64_t available = std::min<std::uint64_t>(row.window - fixed, 500'000);
        EXPECT_EQ(field(budget, "available_budget"), available);
        const std::string overflow = line_at("context overflow: forcing reactive compaction");
        ASSERT_FALSE(overflow.empty()) << text;
        EXPECT_EQ(overflow, "context overflow: forcing reactive compaction overflow_retries=1 correction=" +
                                std::to_string(available / 5));
    }
}

TEST(ContextBudget, PromptOverheadCountsThePromptAndEachToolRoundedDown) {
    EXPECT_EQ(stages::prompt_overhead_tokens("", {}), 0u);
    EXPECT_EQ(stages::prompt_overhead_tokens(std::string(4003, 'x'), {}), 1000u);
    // {"type":"object"} is 17 bytes: (3 + 17) / 4 = 5 and (2 + 17) / 4 = 4.
    tools::ToolDefinition a{"a", "abc", nlohmann::json{{"type", "object"}}};
    // The name is not counted: with it, this tool would come to (1 + 2 + 17) / 4 = 5 instead of 4.
    tools::ToolDefinition b{"b", "ab", nlohmann::json{{"type", "object"}}};
    EXPECT_EQ(stages::prompt_overhead_tokens(std::string(8, 'x'), {a, b}), 2u + 5u + 4u);
}

}  // namespace
}  // namespace orvo::agent
