// The run's context budget follows its model's window from the catalogue;
// a model the catalogue does not know gets 80,000 tokens. The budget shows
// in the correction a context overflow makes: a fifth of it.
#include <gtest/gtest.h>

#include "agent/runner.h"
#include "agent_test_support.h"
#include "core/log.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

// Pushes a run into a context overflow for a handful of model names and reads the correction it
// chose back from the log file. The catalogue below answers by exact model name, with nullopt for
// a name it lacks; the runner gets it through the services. A scripted provider fails the first
// call and answers the second, so one run covers both overflow and recovery.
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
        std::string correction;
    };
    const Row rows[] = {
        {"p/unknown", "correction=16000"},  // 80,000 tokens
        {"p/zero", "correction=16000"},     // a window of 0 counts as unknown
        {"p/big", "correction=40000"},
        {"p/huge", "correction=100000"},  // capped at 500,000
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.model);
        orvo::test::TempDir logs;
        // A fresh log folder per row means the search below can't match a line written by an
        // earlier row.
        core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
        test::StoreFixture f;
        RunnerServices services;
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        services.models = std::make_shared<Windows>();
        auto provider = std::make_shared<ScriptedProvider>("p");
        // The overflow uses up the first script and the retry the second, hence the two calls
        // expected further down.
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
        // Flushed first, since the file is read while logging is still running.
        core::flush_logs();
        const std::string text = orvo::test::read_file(logs / "orvo.log");
        // Logging leaves the temporary folder before the checks on the text, as a failed ASSERT
        // returns at once and the folder goes with the row.
        core::init_logging({.dir = {}, .filter = "info", .console = true});
        const auto at = text.find("context overflow: forcing reactive compaction");
        ASSERT_NE(at, std::string::npos) << text;
        // Cuts from the match to the line's end, so extra trailing fields would fail too.
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at),
                  "context overflow: forcing reactive compaction overflow_retries=1 " + row.correction);
    }
}

}  // namespace
}  // namespace orvo::agent
