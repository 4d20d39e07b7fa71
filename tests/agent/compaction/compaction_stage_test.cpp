// The compaction stages inside a run: rows seeded into a real SQLite file
// (old created_at), a catalogue with a small context window, a scripted
// provider recording what the run sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent_test_support.h"
#include "core/time.h"
#include "db/chat_queries.h"
#include "db/statement.h"
#include "support/fake_provider.h"
#include "tools/os/os_tool.h"
#include "tools/registry.h"

namespace orvo::agent {
namespace {

using nlohmann::json;
using test::Script;
using test::ScriptedProvider;

// A 60,000-token window: the stages start at 40,000 estimated tokens and
// the window allows 60,000.
class SmallWindow final : public ModelCatalog {
public:
    // The model name is ignored, so "scripted/small" gets this window without being listed
    // anywhere.
    std::optional<std::uint64_t> context_window(std::string_view) const override { return 60'000; }
};

// Only the end of the note is compared, because the length of the head kept before it depends on
// where the cut falls.
const std::string reread_note_tail = "re-read this path if you need the rest)";

struct StageFixture : test::StoreFixture {
    // The base fixture is built first, so its sessions and directory are ready here. The provider
    // member is ready too: default member initializers run before this body.
    StageFixture() {
        services.sessions = sessions;
        services.data_dir = dir.path() / "data";
        services.models = std::make_shared<SmallWindow>();
        services.providers->replace({provider});
        // What a stored result becomes is its tool's rule: the os tool
        // answers for the calls stored under its former name "system".
        services.tool_registry = tools::ToolRegistry::create();
        services.tool_registry->register_tool(tools::os::make_os_tool());
    }

    // Ten tool exchanges of 9,000-byte results (file reads and shell runs
    // in turn), the last assistant answer `answer_age` seconds old.
    void seed(std::int64_t answer_age) {
        // The key and user id must match those in sent_results(), or the run would open another
        // session and see none of these rows.
        auto session = sessions->get_or_create("agent:a1:web", "u1");
        ASSERT_TRUE(session);
        const std::string chat = sessions->resolve_chat_id(session->id);
        const std::int64_t now = core::now_unix();
        int row = 0;
        // Numbers the rows r0, r1 and so on in call order. An ASSERT in here leaves only the
        // lambda, so later rows would still be tried.
        auto put = [&](const std::string& role, const std::string& content, const std::optional<std::string>& calls,
                       const std::optional<std::string>& results, std::int64_t at) {
            auto m = db::append_chat_message(*store, "r" + std::to_string(row++), chat, role, content,
                                             calls ? std::optional<std::string_view>(*calls) : std::nullopt,
                                             results ? std::optional<std::string_view>(*results) : std::nullopt, 0,
                                             std::nullopt, std::nullopt);
            ASSERT_TRUE(m) << m.error().to_string();
            auto conn = store->get_conn();
            ASSERT_TRUE(conn);
            // The append call is given no time, so the age is written into the row afterwards.
            ASSERT_TRUE((*conn)->execute("UPDATE chat_messages SET created_at = ?2 WHERE id = ?1", {m->id, at}));
        };
        put("user", "look at the project", std::nullopt, std::nullopt, now - 4000);
        for (int i = 0; i < 10; ++i) {
            const bool read = i % 2 == 0;
            // Even steps are file reads and odd ones shell commands. The tests below use the same
            // parity to tell which form of shortening to expect.
            json input = read ? json{{"resource", "file"}, {"action", "read"}, {"path", "/p/" + std::to_string(i)}}
                              : json{{"resource", "shell"}, {"command", "make step" + std::to_string(i)}};
            // The id "c" is shared by all ten calls, so it cannot tell one exchange from another;
            // the order of the rows does.
            put("assistant", "", json::array({{{"id", "c"}, {"name", "system"}, {"input", input}}}).dump(),
                std::nullopt, now - 3000 + i);
            // Each line is 17 bytes, so the loop stops after 530 lines, at 9,010 bytes.
            std::string body;
            while (body.size() < 9000) body += "line of output " + std::to_string(i) + "\n";
            // The body is stored twice, as content and inside the results JSON. Content alone
            // would come to about 90,100 / 4 = 22,500 tokens, well below the 40,000 where the
            // stages start.
            put("tool", body, std::nullopt,
                json::array({{{"tool_call_id", "c"}, {"content", body}, {"is_error", false}}}).dump(), now - 3000 + i);
        }
        // This row alone decides whether the session counts as idle or busy; the tool rows keep
        // the same age in both tests.
        put("assistant", "all read", std::nullopt, std::nullopt, now - answer_age);
    }

    // The contents of the tool messages the run sent.
    std::vector<std::string> sent_results() {
        // Call seed() first. The checks in this method are EXPECTs because ASSERT cannot be used
        // in a function that returns a value.
        Runner runner(services);
        RunRequest r;
        r.session_key = "agent:a1:web";
        r.prompt = "next step";
        r.user_id = "u1";
        r.agent_id = "a1";
        r.model_override = "scripted/small";
        // The answer has to be queued before the run starts, since the run asks the provider for
        // it.
        provider->push(Script::text({"ok"}));
        auto rx = runner.run(r);
        EXPECT_TRUE(rx);
        // Reads events until the done event. The 30 seconds apply to each wait, and a wait that
        // yields nothing ends the loop as well.
        while (auto e = rx->recv_for(std::chrono::seconds(30))) {
            if (is_done(*e)) break;
        }
        std::vector<std::string> out;
        auto requests = provider->requests();
        // A single request shows that the run made no further model call, for example for a
        // summary.
        EXPECT_EQ(requests.size(), 1u);
        if (requests.empty()) return out;
        for (const auto& m : requests[0].messages) {
            if (m.role == "tool") out.push_back(m.content);
        }
        return out;
    }

    RunnerServices services;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>("scripted");
};

TEST(CompactionStages, IdleSessionClearsAllButTheNewestResult) {
    StageFixture f;
    // An answer 600 seconds old is past the 300 seconds at which a session counts as idle.
    f.seed(600);
    auto results = f.sent_results();
    ASSERT_EQ(results.size(), 10u);
    for (std::size_t i = 0; i + 1 < results.size(); ++i) {
        if (i % 2 == 0) {
            // At most a 3,500-byte head plus the 114-byte note.
            EXPECT_LE(results[i].size(), 3500u + 114u) << i;
            EXPECT_TRUE(results[i].ends_with(reread_note_tail)) << i;
        } else {
            EXPECT_EQ(results[i], "[cleared]") << i;
        }
    }
    EXPECT_GE(results.back().size(), 9000u);  // the newest stays whole
}

TEST(CompactionStages, BusySessionMarksTheOlderResultsAndKeepsTheNewestFive) {
    StageFixture f;
    // At 30 seconds the idle stage does not apply, so the older results are shortened by the
    // marker stage instead.
    f.seed(30);
    auto results = f.sent_results();
    ASSERT_EQ(results.size(), 10u);
    for (std::size_t i = 0; i < 5; ++i) {
        // A file read keeps its head here too; only the shell results turn into one-line markers.
        if (i % 2 == 0) {
            EXPECT_TRUE(results[i].ends_with(reread_note_tail)) << i;
        } else {
            // For step 1 the whole marker reads "[system:shell] make step1 (530 lines)".
            EXPECT_TRUE(results[i].starts_with("[system:shell] make step" + std::to_string(i) + " (")) << results[i];
            EXPECT_TRUE(results[i].ends_with(" lines)")) << results[i];
        }
    }
    for (std::size_t i = 5; i < 10; ++i) EXPECT_GE(results[i].size(), 9000u) << i;
}

}  // namespace
}  // namespace orvo::agent
