// The real program and a fake OpenAI-compatible service: the model asks the
// `agent` tool for three sub-agents at once; with the smallest concurrency
// setting two of them stream at a time, the client hears each start and
// end, and the model's final answer carries the combined report.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "db/task_queries.h"
#include "support/fake_http_server.h"
#include "support/frame_schema.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

orvo::test::ScriptedResponse answer(const std::string& text) {
    std::string out = sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}});
    out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}});
    return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
}

// Counts the sub-agent streams that are open at once: a sub-agent's request
// is held until a second one is open too (or a while has passed).
struct StreamGauge {
    std::mutex mu;
    std::condition_variable cv;
    int open = 0;
    int peak = 0;

    void hold() {
        std::unique_lock lk(mu);
        peak = std::max(peak, ++open);
        cv.notify_all();
        cv.wait_for(lk, 5s, [&] { return peak >= 2; });
        // Two were open together; keep this one open a moment longer so a
        // third, were it let through, would be seen.
        cv.wait_for(lk, 300ms, [] { return false; });
        --open;
    }
};

std::string last_tool_result(const json& body) {
    std::string out;
    for (const auto& m : body["messages"])
        if (m.value("role", "") == "tool" && m["content"].is_string()) out = m["content"].get<std::string>();
    return out;
}

TEST(SubagentProgram, ParallelSubagentsShareTwoModelPermits) {
    StreamGauge gauge;
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler([&](const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions") {
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        }
        if (orvo::test::is_side_call(req.body)) return answer("");
        const json body = json::parse(req.body, nullptr, false);
        std::smatch marker;
        static const std::regex task_word("TASK-[A-Z]");
        std::string first;
        for (const auto& m : body["messages"]) {
            if (!m.contains("content") || !m["content"].is_string()) continue;
            const std::string content = m["content"].get<std::string>();
            if (m.value("role", "") == "user" && content.starts_with("[Execute the task using whatever tools")) first = content;
        }
        if (!first.empty() && std::regex_search(first, marker, task_word)) {
            gauge.hold();
            return answer("answer for " + marker.str());
        }
        const std::string result = last_tool_result(body);
        if (!result.empty()) return answer("Here is what they found.\n" + result);
        const json args = {{"resource", "task"},
                           {"action", "spawn_parallel"},
                           {"tasks", json::array({{{"prompt", "Look up TASK-A"}, {"description", "alpha"}},
                                                  {{"prompt", "Look up TASK-B"}, {"description", "beta"}},
                                                  {{"prompt", "Look up TASK-C"}, {"description", "gamma"}}})}};
        std::string out = sse(
            {{"choices",
              json::array({{{"index", 0},
                            {"delta",
                             {{"tool_calls", json::array({{{"index", 0},
                                                           {"id", "call_agents"},
                                                           {"type", "function"},
                                                           {"function", {{"name", "agent"}, {"arguments", args.dump()}}}}})}}}}})}});
        out += sse(
            {{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}});
        return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
    });

    orvo::test::OrvoProcess::Options options;
    options.env["ORVO_MAX_CONCURRENT_RUNS"] = "1";
    orvo::test::OrvoProcess orvo(options);
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << "\n" << orvo.output();

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m-sub","data":{"prompt":"Run three lookups","session_id":"e2e-sub"}})");
    std::vector<json> starts, completes;
    json tool_result;
    std::string streamed;
    while (true) {
        auto t = ws.next_text(90s);
        ASSERT_TRUE(t) << "no chat_complete\n" << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type.starts_with("subagent_")) {
            EXPECT_EQ(orvo::test::frame_issues(f), "") << f.dump();
        }
        if (type == "subagent_start") starts.push_back(f["data"]);
        if (type == "subagent_complete") completes.push_back(f["data"]);
        if (type == "tool_result") tool_result = f["data"];
        if (type == "chat_stream") streamed += f["data"]["content"].get<std::string>();
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    ws.close();

    ASSERT_EQ(starts.size(), 3u);
    ASSERT_EQ(completes.size(), 3u);
    std::set<std::string> described;
    for (const auto& s : starts) {
        EXPECT_EQ(s.value("total_count", 0), 3) << s.dump();
        EXPECT_TRUE(s["agent_type"].is_string()) << s.dump();
        EXPECT_EQ(s["session_id"], "e2e-sub") << s.dump();
        EXPECT_TRUE(s.value("task_id", "").size() > 0) << s.dump();
        described.insert(s.value("description", ""));
    }
    EXPECT_EQ(described, (std::set<std::string>{"alpha", "beta", "gamma"}));
    for (const auto& c : completes) {
        EXPECT_EQ(c.value("success", false), true) << c.dump();
        EXPECT_TRUE(c["tool_count"].is_number_integer() && c["token_count"].is_number_integer()) << c.dump();
    }
    {
        std::lock_guard lk(gauge.mu);
        EXPECT_EQ(gauge.peak, 2);
    }
    const std::string result = tool_result.value("result", "");
    static const std::regex head("Parallel execution \\[batch-[0-9a-f-]{36}\\] completed:\n\n"
                                 "3 sub-agents completed \\(3 succeeded, 0 failed\\):\n\n[^]*");
    EXPECT_TRUE(std::regex_match(result, head)) << result;
    for (const char* part : {"## alpha\n\nanswer for TASK-A", "## beta\n\nanswer for TASK-B",
                             "## gamma\n\nanswer for TASK-C"}) {
        EXPECT_NE(result.find(part), std::string::npos) << part;
        EXPECT_NE(streamed.find(part), std::string::npos) << part;
    }

    ASSERT_TRUE(orvo.stop());
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    auto done = db::list_tasks_by_status(**store, "completed");
    ASSERT_TRUE(done);
    ASSERT_EQ(done->size(), 3u);
    for (const auto& row : *done) {
        EXPECT_EQ(row.task_type, "subagent");
        EXPECT_TRUE(row.session_key.starts_with("subagent:")) << row.session_key;
    }
}

}  // namespace
}  // namespace orvo::server::test
