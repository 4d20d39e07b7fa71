/*
 * Checks repair_tool_result_order, which reorders a loaded history so that the results of an
 * assistant row's calls come right after that row, and then checks that a real run sends the
 * repaired order to its provider. Small builders make rows whose calls and results are JSON text,
 * and describe turns repaired rows back into short strings, so that a table can compare order and
 * pairing. A second test looks at the fields those strings leave out. The last one stores rows
 * through the session manager and reads the request that the scripted provider received.
 */
#include "agent/sessions/tool_order_repair.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

// Row builders: an assistant row with calls of these ids, a tool row with
// these (id, content) results, a user row.
ChatMessage calls(std::vector<std::string> ids) {
    // Starting from json::array() matters for an empty list: a default json value is null and
    // would be dumped as null instead of [].
    json arr = json::array();
    for (auto& id : ids) arr.push_back({{"id", id}, {"name", "os"}, {"input", json::object()}});
    ChatMessage m;
    m.id = "asst";
    m.role = "assistant";
    m.content = "calling";
    m.tool_calls = arr.dump();
    return m;
}
// With no pairs the row holds the text [], a result array that answers nothing. The table treats
// this differently from a row with no array at all.
ChatMessage results(std::vector<std::pair<std::string, std::string>> pairs) {
    json arr = json::array();
    for (auto& [id, content] : pairs) arr.push_back({{"tool_call_id", id}, {"content", content}});
    ChatMessage m;
    m.id = "tool";
    m.role = "tool";
    m.content = "row";
    m.tool_results = arr.dump();
    return m;
}
// Takes the two texts unparsed, so that a case can hold broken JSON, odd element types or no
// value, which the builders above cannot make.
ChatMessage raw(std::string role, std::optional<std::string> calls_text, std::optional<std::string> results_text) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = "raw";
    m.tool_calls = std::move(calls_text);
    m.tool_results = std::move(results_text);
    return m;
}
ChatMessage user(std::string text) {
    ChatMessage m;
    m.role = "user";
    m.content = std::move(text);
    return m;
}

// "A:a,b" for an assistant row's call ids, "T:a=ra" for a tool row's
// results, "U:text" for others; rows whose JSON is not an array show it.
std::string describe(const ChatMessage& m) {
    if (m.role == "assistant") {
        std::string out = "A:";
        // With exceptions off, bad text parses to a discarded value, for which is_array is false.
        // A missing field is parsed as an empty string and ends the same way, so the row shows
        // "-", while "{not json" shows itself.
        json v = json::parse(m.tool_calls.value_or(""), nullptr, false);
        if (!v.is_array()) return out + m.tool_calls.value_or("-");
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ",";
            // dump keeps JSON quoting, so a string id prints with its quotes and the number 5
            // without. An element that has no id prints whole, as 1 or {"name":"x"}.
            out += v[i].is_object() && v[i].contains("id") ? v[i]["id"].dump() : v[i].dump();
        }
        return out;
    }
    if (m.role == "tool") {
        std::string out = "T:";
        json v = json::parse(m.tool_results.value_or(""), nullptr, false);
        if (!v.is_array()) return out + m.tool_results.value_or("-");
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ",";
            // The "?" covers a missing key only. value() throws on an element that is not an
            // object, so result arrays in the table must hold objects.
            out += v[i].value("tool_call_id", "?") + "=" + v[i].value("content", "?");
        }
        return out;
    }
    return "U:" + m.content;
}

// out has one describe string for each expected row. counts is filled by position: results placed
// after their call, results dropped because no call wants them, and synthetic results added. The
// fourth is 0 wherever a case spells it out.
struct RepairCase {
    const char* name;
    std::vector<ChatMessage> in;
    std::vector<std::string> out;
    ToolOrderRepairCounts counts;
};

const std::string unavailable = "[Tool result unavailable]";

// Together the cases fix the pairing rules. An id may come back in a later turn: with g1 called
// twice, r1 stays with the first call and r2 with the second, but if only one result is stored the
// later call gets the synthetic text. Where two results compete for one call the later one wins,
// and the loser appears in none of the counts.
TEST(ToolOrderRepair, TableOfStoredShapes) {
    const std::vector<RepairCase> cases = {
        {"empty", {}, {}, {}},
        {"two results in one row are split",
         {calls({"a", "b"}), results({{"a", "ra"}, {"b", "rb"}})},
         {"A:\"a\",\"b\"", "T:a=ra", "T:b=rb"},
         {2, 0, 0, 0}},
        {"result stored before its call moves after it",
         {user("q"), results({{"a", "ra"}}), user("x"), calls({"a"})},
         {"U:q", "U:x", "A:\"a\"", "T:a=ra"},
         {1, 0, 0, 0}},
        {"result after later user rows moves up",
         {calls({"a"}), user("x"), results({{"a", "ra"}})},
         {"A:\"a\"", "T:a=ra", "U:x"},
         {1, 0, 0, 0}},
        {"call without result gets a synthetic one",
         {user("q"), calls({"a"})},
         {"U:q", "A:\"a\"", "T:a=" + unavailable},
         {0, 0, 1, 0}},
        {"same id in two turns: each keeps its own result",
         {calls({"g1"}), results({{"g1", "r1"}}), user("next"), calls({"g1"}), results({{"g1", "r2"}})},
         {"A:\"g1\"", "T:g1=r1", "U:next", "A:\"g1\"", "T:g1=r2"},
         {2, 0, 0, 0}},
        {"same id in two turns, one result: the later call is unanswered",
         {calls({"a"}), results({{"a", "r1"}}), calls({"a"})},
         {"A:\"a\"", "T:a=r1", "A:\"a\"", "T:a=" + unavailable},
         {1, 0, 1, 0}},
        {"same id twice in one call list",
         {calls({"a", "a"}), results({{"a", "r"}})},
         {"A:\"a\",\"a\"", "T:a=r", "T:a=" + unavailable},
         {1, 0, 1, 0}},
        {"two results for one call: the later row wins",
         {calls({"a"}), results({{"a", "r1"}}), results({{"a", "r2"}})},
         {"A:\"a\"", "T:a=r2"},
         {1, 0, 0, 0}},
        {"two results for one call in one row: the later one wins",
         {calls({"a"}), results({{"a", "r1"}, {"a", "r2"}})},
         {"A:\"a\"", "T:a=r2"},
         {1, 0, 0, 0}},
        {"row answering unknown calls is left out",
         {user("q"), results({{"z", "rz"}, {"y", "ry"}})},
         {"U:q"},
         {0, 2, 0, 0}},
        {"mixed row keeps only its matches",
         {calls({"a"}), results({{"a", "ra"}, {"z", "rz"}})},
         {"A:\"a\"", "T:a=ra"},
         {1, 1, 0, 0}},
        {"empty result array stays", {user("q"), results({})}, {"U:q", "T:"}, {}},
        {"empty result array after an orphan is left out",
         {results({{"z", "rz"}}), user("q"), results({})},
         {"U:q"},
         {0, 1, 0, 0}},
        {"empty tool_call_id never matches",
         {calls({""}), results({{"", "r"}})},
         {"A:\"\"", "T:=" + unavailable},
         {0, 1, 1, 0}},
        {"call elements without a string id get nothing",
         {raw("assistant", R"([1,{"name":"x"},{"id":5}])", std::nullopt)},
         {R"(A:1,{"name":"x"},5)"},
         {}},
        {"tool rows without a result array keep their place",
         {raw("tool", std::nullopt, std::nullopt), raw("tool", std::nullopt, "oops"), user("q")},
         {"T:-", "T:oops", "U:q"},
         {}},
        {"assistant calls that are not an array are passed over",
         {raw("assistant", "{not json", std::nullopt), results({{"a", "ra"}})},
         {"A:{not json"},
         {0, 1, 0, 0}},
        {"other roles are never touched",
         {user("s"), raw("system", "[]", "[]"), user("u")},
         {"U:s", "U:raw", "U:u"},
         {}},
    };
    for (const auto& c : cases) {
        // A new object for each case keeps one case's numbers out of the next.
        ToolOrderRepairCounts counts;
        auto out = repair_tool_result_order(c.in, &counts);
        std::vector<std::string> got;
        for (const auto& m : out) got.push_back(describe(m));
        // EXPECT lets the other cases run after a mismatch, and the name tells which one failed.
        EXPECT_EQ(got, c.out) << c.name;
        EXPECT_EQ(counts, c.counts) << c.name;
    }
}

// The stored row answers only b, the second call. The output follows call order, so the synthetic
// row for a comes first, at index 1, and the real row for b follows at index 2.
TEST(ToolOrderRepair, SplitAndSyntheticRowsCarryTheirFields) {
    ChatMessage tool = results({{"b", "rb"}});
    tool.tool_results = R"([{"tool_call_id": "b", "content": "rb", "extra": {"z": 1, "a": 2}}])";
    tool.id = "t-7";
    tool.chat_id = "c1";
    tool.created_at = 1234;
    tool.token_estimate = 9;
    tool.metadata = R"({"k":1})";
    tool.html = "<p>x</p>";
    auto out = repair_tool_result_order({calls({"a", "b"}), tool});
    ASSERT_EQ(out.size(), 3u);

    const ChatMessage& synthetic = out[1];
    // The synthetic row stands for nothing in the store, so its ids stay empty and its optional
    // fields unset, apart from tool_results.
    EXPECT_EQ(synthetic.id, "");
    EXPECT_EQ(synthetic.chat_id, "");
    EXPECT_EQ(synthetic.role, "tool");
    EXPECT_EQ(synthetic.content, unavailable);
    EXPECT_EQ(synthetic.token_estimate, 0);
    EXPECT_FALSE(synthetic.metadata || synthetic.day_marker || synthetic.tool_calls || synthetic.html);
    // Only a lower bound can be checked here; a created_at left at zero would fail.
    EXPECT_GT(synthetic.created_at, 1'700'000'000);
    EXPECT_EQ(synthetic.tool_results, R"([{"content":"[Tool result unavailable]","tool_call_id":"a"}])");

    // A placed row keeps the id, chat, time, estimate and metadata of the row it came from, but
    // not its html.
    const ChatMessage& placed = out[2];
    EXPECT_EQ(placed.id, "t-7");
    EXPECT_EQ(placed.chat_id, "c1");
    EXPECT_EQ(placed.content, "row");
    EXPECT_EQ(placed.created_at, 1234);
    EXPECT_EQ(placed.token_estimate, 9);
    EXPECT_EQ(placed.metadata, R"({"k":1})");
    EXPECT_FALSE(placed.html);
    // The result is parsed and dumped again: blanks go, and keys come out sorted at each depth, as
    // nlohmann's default object does. So extra went in as z, a and comes out as a, z, with no
    // field lost.
    EXPECT_EQ(placed.tool_results, R"([{"content":"rb","extra":{"a":2,"z":1},"tool_call_id":"b"}])");
}

// A history stored in SQLite with a call whose result was never stored: the
// run's request answers it with the synthetic result, right after the call.
TEST(ToolOrderRepair, RunRequestAnswersAStoredCallWithoutResult) {
    test::StoreFixture f;
    // The key and user are the same as in the request below, so the run picks up this session and
    // its rows.
    auto session = f.sessions->get_or_create("agent:a1:web", "u1");
    ASSERT_TRUE(session);
    ASSERT_TRUE(f.sessions->append_message(session->id, "user", "list files", {}, {}, {}));
    ASSERT_TRUE(f.sessions->append_message(session->id, "assistant", "",
                                           R"([{"id":"c1","name":"os","input":{"action":"ls"}}])", {}, {}));

    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    auto provider = std::make_shared<test::ScriptedProvider>("scripted");
    provider->push(test::Script::text({"done"}));
    services.providers->replace({provider});
    Runner runner(services);
    RunRequest r;
    r.session_key = "agent:a1:web";
    r.prompt = "and now?";
    r.user_id = "u1";
    r.agent_id = "a1";
    auto rx = runner.run(r);
    ASSERT_TRUE(rx) << rx.error().message;
    // A receive error, such as a time-out, ends the loop as well; the checks on the sent request
    // then decide.
    while (auto e = rx->recv_for(std::chrono::seconds(30))) {
        if (is_done(*e)) break;
    }
    const auto sent = provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto& m = sent[0].messages;
    // The stored exchange, the new prompt, then the first request's time
    // reminder.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_TRUE(m[4].content.starts_with("<system-reminder>\nMessage sent at ")) << m[4].content;
    EXPECT_EQ(m[1].role, "assistant");
    EXPECT_EQ(m[2].role, "tool");
    ASSERT_TRUE(m[2].tool_results);
    // In the request the results are already parsed JSON, unlike the text in a ChatMessage, so
    // they can be indexed directly.
    const json& res = m[2].tool_results.value();
    ASSERT_TRUE(res.is_array());
    EXPECT_EQ(res[0]["tool_call_id"], "c1");
    EXPECT_EQ(res[0]["content"], unavailable);
    EXPECT_EQ(m[3].content, "and now?");
}

}  // namespace
}  // namespace orvo::agent
