// The history compaction stages, the window and the digest over message
// lists shaped like stored rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/compaction/history_compaction.h"
#include "agent/tool_calls/tool_call_keys.h"
#include "tool_pass_support.h"
#include "tools/os/os_tool.h"
#include "tools/web_tool/web_call_rules.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

// The rules of stored calls over a registry with the os tool itself and,
// under the web and agent names, tools that follow those tools' rules.
StoredCallRules builtin_stored_rules() {
    // Built once on first use and kept for the rest of the program, so the raw pointer used by the
    // returned function stays valid and the lambda needs no capture.
    static const auto registry = [] {
        auto r = tools::ToolRegistry::create();
        r->register_tool(tools::os::make_os_tool());
        for (const char* name : {"web", "agent"}) {
            // The body is empty because the tests never run these tools; only their rules are
            // asked for.
            auto t = std::make_shared<test::FakeTool>(name, test::FakeTool::Body{});
            t->rules = test::builtin_rules(name, nullptr);
            r->register_tool(t);
        }
        return r;
    }();
    // The lookup goes by the name stored with the call, which lets former names such as "system"
    // and "bot" find their tool's rules.
    return [](std::string_view name) { return stored_call_rules_of(registry.get(), name); };
}

const StoredCallRules rules = builtin_stored_rules();

// A fixed clock makes ages exact, so limits can be tested to the second.
constexpr std::int64_t now = 1'800'000'000;

// Rows are 1,000 seconds old unless told otherwise, which puts them before the current run in the
// window tests.
ChatMessage msg(std::string role, std::string content, std::int64_t created_at = now - 1000) {
    ChatMessage m;
    m.id = "m";
    m.chat_id = "c";
    m.role = std::move(role);
    m.content = std::move(content);
    m.created_at = created_at;
    return m;
}

// The default name is the os tool's former one. The id "c1" is the same as in result(), so a call
// and the result after it belong together.
ChatMessage call(const json& input, std::string name = "system", std::int64_t at = now - 1000) {
    ChatMessage m = msg("assistant", "", at);
    m.tool_calls = json::array({{{"id", "c1"}, {"name", name}, {"input", input}}}).dump();
    return m;
}

// The text is stored both as content and inside the results JSON, as in real rows, so a stage has
// to rewrite both places.
ChatMessage result(std::string content, std::int64_t at = now - 1000) {
    ChatMessage m = msg("tool", content, at);
    m.tool_results = json::array({{{"tool_call_id", "c1"}, {"content", content}, {"is_error", false}}}).dump();
    return m;
}

// Gives n * (width + 1) bytes, since each line has its line feed: lines(12) is 492 bytes and
// lines(20) is 820.
std::string lines(std::size_t n, std::size_t width = 40) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += std::string(width, 'x') + "\n";
    return s;
}

TEST(HistoryCompaction, TokenEstimateCountsAllTextsAndInlineImages) {
    ChatMessage m = msg("user", std::string(10, 'a'));
    // Four bytes make a token and the rest is dropped: 10 / 4 gives 2, and with the 6 bytes of
    // calls 16 / 4 gives 4.
    EXPECT_EQ(message_token_estimate(m), 2u);
    m.tool_calls = std::string(6, 'b');
    EXPECT_EQ(message_token_estimate(m), 4u);
    m.content = "see data:image/png;base64,AA";
    // An inline image adds a flat 8,000 to the 28 bytes of content and 6 of calls, whatever its
    // real length.
    EXPECT_EQ(message_size(m), 28u + 6u + 8000u);
    EXPECT_EQ(message_size(msg("user", "data:image/png")), 14u + 8000u);
    // The marker has to be unbroken: one space after the colon, or a missing "data", and only the
    // plain bytes count.
    EXPECT_EQ(message_size(msg("user", "data: image/png")), 15u);
    EXPECT_EQ(message_size(msg("user", ":image/")), 7u);
    // A list sums its messages' estimates, each divided on its own.
    EXPECT_EQ(list_token_estimate({msg("user", "abc"), msg("user", "abc")}), 0u);
}

TEST(HistoryCompaction, TruncateReadResultCutsAtLateLineFeedOnly) {
    const std::string note =
        "\n\xE2\x80\xA6(truncated to save context \xE2\x80\x94 the full content was read successfully; re-read this "
        "path if you need the rest)";
    // The note's size in bytes, not characters: the ellipsis and the dash take three each. The 114
    // in the other size checks comes from here.
    EXPECT_EQ(note.size(), 114u);
    std::string late(5000, 'a');
    late[2000] = '\n';
    // A line feed at 2,000 is late enough to cut at. It is dropped itself, as the note brings its
    // own.
    EXPECT_EQ(truncate_read_result(late), std::string(2000, 'a') + note);
    std::string early(5000, 'a');
    early[1000] = '\n';
    // Cutting at 1,000 would lose too much of the head, so the line feed is ignored and the cut
    // stays at 3,500.
    EXPECT_EQ(truncate_read_result(early), early.substr(0, 3500) + note);
    // Exactly at the limit the text is returned without a note.
    EXPECT_EQ(truncate_read_result(std::string(3500, 'z')), std::string(3500, 'z'));
    // A character across byte 3,500 is left out whole.
    std::string wide = std::string(3499, 'a') + "\xC3\xA9" + std::string(100, 'b');
    EXPECT_EQ(truncate_read_result(wide), std::string(3499, 'a') + note);
}

TEST(HistoryCompaction, RereadableTable) {
    struct Case {
        const char* name;
        const char* resource;
        const char* action;
        bool rereadable;
    };
    // The pairs show what decides. For web it is the action alone, and the resource "x" is
    // ignored. Under os or "system", mail and calendar count whatever the action, but a file only
    // when read or globbed. Names are matched by case, so "System" gets no such rule.
    const Case cases[] = {
        {"web", "", "fetch", true},        {"web", "x", "read_page", true},    {"web", "", "click", false},
        {"system", "mail", "send", true},  {"os", "calendar", "", true},       {"system", "file", "read", true},
        {"os", "file", "glob", true},      {"system", "file", "write", false}, {"system", "shell", "run", false},
        {"System", "file", "read", false}, {"file", "file", "read", false},
    };
    for (const auto& c : cases) {
        // The lookup result is used directly, so it must yield rules for names without a tool as
        // well, such as "System" and "file".
        EXPECT_EQ(rules(c.name)->rereadable({.name = c.name, .resource = c.resource, .action = c.action}), c.rereadable)
            << c.name << "/" << c.resource << "/" << c.action;
    }
}

TEST(HistoryCompaction, PageVisualSummaryKeepsTaggedLinesAsTheyStand) {
    // Tagged lines are joined with " | " and keep their indentation, hence the three spaces before
    // "- button"; the untagged line is left out.
    EXPECT_EQ(tools::web::page_visual_summary("Clicked\n[Page Visual]\nPAGE: Login\n  - button Sign in\nother text\n"),
              "PAGE: Login |   - button Sign in");
    EXPECT_EQ(tools::web::page_visual_summary("no block"), std::nullopt);
    // A block without a tagged line gives no summary at all, not an empty string.
    EXPECT_EQ(tools::web::page_visual_summary("[Page Visual]\nnothing tagged"), std::nullopt);
}

TEST(HistoryCompaction, FindToolCallUsesTheFirstCallOfTheNearestAssistant) {
    ChatMessage two = msg("assistant", "");
    two.tool_calls = R"([{"name":"web","input":{"action":"fetch"}},{"name":"system","input":{}}])";
    // The second argument is the index of the result, and the search goes back from there. The
    // second call of the same message, "system", is passed over.
    auto ref = find_tool_call_for_result({two, result("r")}, 1);
    EXPECT_EQ(ref.name, "web");
    EXPECT_EQ(ref.action, "fetch");
    ChatMessage broken = msg("assistant", "");
    broken.tool_calls = "{not json";
    // Calls that cannot be parsed lead to the name "unknown" rather than an error, as does a
    // result with no assistant message before it.
    EXPECT_EQ(find_tool_call_for_result({broken, result("r")}, 1).name, "unknown");
    EXPECT_EQ(find_tool_call_for_result({msg("user", "hi"), result("r")}, 1).name, "unknown");
}

TEST(HistoryCompaction, StageOneClearsAllButTheNewestResultOfAnIdleSession) {
    // Exactly 300 seconds is already idle; one second less, tried further down, is not.
    const std::int64_t last = now - 300;
    std::vector<ChatMessage> list{
        msg("user", "read it"),           call({{"resource", "file"}, {"action", "read"}, {"path", "/a.txt"}}),
        result(std::string(10'000, 'r')), call({{"resource", "shell"}, {"command", "ls"}}),
        result(std::string(500, 's')),    call({{"resource", "shell"}, {"command", "pwd"}}),
        result(std::string(500, 'n')),    msg("assistant", "done", last),
    };
    // The 100 is the token threshold, which the 10,000-byte read passes by far.
    auto r = time_based_micro_compact(list, 100, now, rules);
    ASSERT_EQ(r.messages.size(), list.size());
    // The read contains no line feed, so it is cut at the full 3,500 bytes before the note is
    // added.
    EXPECT_LE(r.messages[2].content.size(), 3500u + 114u);
    EXPECT_TRUE(r.messages[2].content.ends_with("re-read this path if you need the rest)"));
    EXPECT_EQ(r.messages[4].content, "[cleared]");
    // The call id survives the rewrite, so the result still belongs to its call. The keys are in
    // alphabetical order because the JSON library sorts them.
    EXPECT_EQ(r.messages[4].tool_results, R"([{"content":"[cleared]","is_error":false,"tool_call_id":"c1"}])");
    // The estimate stored with the row covers the new content only: the 9 bytes of "[cleared]"
    // give 9 / 4 = 2.
    EXPECT_EQ(r.messages[4].token_estimate, 2);
    EXPECT_EQ(r.messages[6], list[6]);  // the newest result stays whole
    EXPECT_GT(r.tokens_saved, 0u);

    // 299 seconds after the last answer: nothing happens.
    list.back().created_at = now - 299;
    auto idle = time_based_micro_compact(list, 100, now, rules);
    EXPECT_EQ(idle.messages, list);
    EXPECT_EQ(idle.tokens_saved, 0u);
    // Under the threshold: nothing happens either.
    list.back().created_at = last;
    EXPECT_EQ(time_based_micro_compact(list, 1'000'000, now, rules).tokens_saved, 0u);
}

TEST(HistoryCompaction, StageOneLeavesTinyResultsWhole) {
    // "tiny" is not the newest result, so it is its size that spares it and not its position.
    std::vector<ChatMessage> list{call({{"resource", "shell"}}), msg("tool", "tiny"), call({}),
                                  result(std::string(300, 'x')), msg("assistant", "ok", now - 400)};
    auto r = time_based_micro_compact(list, 0, now, rules);
    EXPECT_EQ(r.messages[1].content, "tiny");
}

// Seven candidates whose first one is the marked result; six padding
// results of the given tool keep it out of the last five.
std::vector<ChatMessage> stage_two_list(const json& input, const std::string& name, const std::string& content) {
    // Seven candidates less the five kept leaves two to process: the marked one at index 1 and the
    // first padding result. The 8,000 bytes of that padding save enough to pass the 1,000-token
    // minimum, below which the stage gives the list back unchanged.
    std::vector<ChatMessage> list{call(input, name), result(content)};
    for (int i = 0; i < 6; ++i) {
        list.push_back(call({{"resource", "x"}}, "zzz"));
        list.push_back(result(std::string(8000, 'p')));
    }
    return list;
}

TEST(HistoryCompaction, StageTwoMarkers) {
    // The marker joins the first line and the tagged page line with a dash; "other" and the
    // padding do not appear in it.
    const std::string visual = "Clicked Sign in\n[Page Visual]\nPAGE: Login\nother\n" + std::string(400, ' ');
    const std::string refs = [] {
        std::string s;
        // Twelve different references, which the snapshot marker counts as 12 elements.
        for (int i = 0; i < 12; ++i) s += "ref_" + std::to_string(i) + " ";
        return s + std::string(400, '.');
    }();
    // Longer than the marker allows: 57 characters and "..." make 60.
    const std::string long_cmd(80, 'c');
    struct Case {
        json input;
        std::string name;
        std::string content;
        std::string marker;
    };
    // The rule of the tool picks the form. Shell and file markers name the command or path, web
    // markers the first line or the address, and a snapshot is reported as read_page. A tool
    // without rules of its own, like "plugin", shows its resource if there is one and a line
    // count.
    const std::vector<Case> cases{
        {{{"resource", "shell"}, {"command", long_cmd}},
         "system",
         lines(12),
         "[system:shell] " + std::string(57, 'c') + "... (12 lines)"},
        {{{"resource", "file"}, {"action", "write"}, {"path", "/x/y.md"}},
         "system",
         lines(12),
         "[system:file:write] /x/y.md (12 lines)"},
        {{{"action", "click"}}, "web", visual, "[web:click] Clicked Sign in \xE2\x80\x94 PAGE: Login"},
        {{{"action", "type"}}, "web", "typed\n" + lines(20), "[web:type] typed"},
        {{{"action", "navigate"}, {"url", "https://x.test/"}}, "web", lines(20), "[web:navigate] https://x.test/"},
        {{{"action", "snapshot"}}, "web", refs, "[web:read_page] 12 elements"},
        {{{"action", "list"}}, "bot", lines(11), "[bot:list] 11 lines"},
        {{{"resource", "notes"}}, "plugin", lines(11), "[plugin:notes] 11 lines"},
        {json::object(), "plugin", lines(11), "[plugin] 11 lines"},
    };
    for (const auto& c : cases) {
        auto list = stage_two_list(c.input, c.name, c.content);
        auto r = micro_compact_tool_results(list, 0, rules);
        EXPECT_EQ(r.messages[1].content, c.marker) << c.name << " " << c.input.dump();
        // The stored estimate has a floor: "[plugin] 11 lines" is 17 bytes and would come to only
        // 4 tokens.
        EXPECT_GE(r.messages[1].token_estimate.value_or(0), 10);
    }
}

// What an older result becomes is its tool's rule, reached through the
// registry under the tool's name or a former one ("system", "bot"): without
// the tools' rules every result is compacted as any tool's, and a read is
// cleared rather than cut to its head.
TEST(HistoryCompaction, StoredResultsFollowTheirToolsRules) {
    // Answers every name with a null pointer, which stands for a tool that has no rules.
    const StoredCallRules none = [](std::string_view) { return std::shared_ptr<const tools::CallRules>(); };
    struct Case {
        json input;
        std::string name;
        std::string content;
        std::string with_rules;
        std::string without;
    };
    // Without rules the generic marker knows the resource but not the action: "[system:shell]"
    // stays while "[web:click]" shrinks to "[web]". The 21 lines are "first" and the 20 below it.
    const std::vector<Case> cases{
        {{{"action", "click"}}, "web", "first\n" + lines(20), "[web:click] first", "[web] 21 lines"},
        {{{"resource", "shell"}, {"command", "ls"}},
         "system",
         lines(12),
         "[system:shell] ls (12 lines)",
         "[system:shell] 12 lines"},
        {{{"action", "list"}}, "bot", lines(11), "[bot:list] 11 lines", "[bot] 11 lines"},
    };
    for (const auto& c : cases) {
        const auto list = stage_two_list(c.input, c.name, c.content);
        EXPECT_EQ(micro_compact_tool_results(list, 0, rules).messages[1].content, c.with_rules) << c.name;
        EXPECT_EQ(micro_compact_tool_results(list, 0, none).messages[1].content, c.without) << c.name;
        // Leaving the argument out must behave like a lookup that finds nothing.
        EXPECT_EQ(micro_compact_tool_results(list, 0).messages[1].content, c.without) << c.name;
    }
    // A second result follows the read, because the newest one is never touched by the idle stage.
    std::vector<ChatMessage> idle{call({{"resource", "file"}, {"action", "read"}}, "os"),
                                  result(std::string(5000, 'r')), call({}, "os"), result(std::string(500, 'n')),
                                  msg("assistant", "done", now - 400)};
    EXPECT_TRUE(time_based_micro_compact(idle, 0, now, rules).messages[1].content.starts_with(std::string(3500, 'r')));
    EXPECT_EQ(time_based_micro_compact(idle, 0, now, none).messages[1].content, "[cleared]");
}

TEST(HistoryCompaction, StageTwoEmptyContentCountsZeroLines) {
    // The content is empty, so the size of this result lies in its results text alone, set on the
    // next line.
    auto list = stage_two_list(json::object(), "plugin", "");
    list[1].tool_results = std::string(2000, 'q');  // not an array: one entry with no call id
    auto r = micro_compact_tool_results(list, 0, rules);
    EXPECT_EQ(r.messages[1].content, "[plugin] 0 lines");
    // The unreadable results text is replaced by a well-formed array with one entry, whose call id
    // stays empty because none was known.
    EXPECT_EQ(r.messages[1].tool_results, R"([{"content":"[plugin] 0 lines","is_error":false,"tool_call_id":""}])");
}

TEST(HistoryCompaction, StageTwoShrinksWebFirstAndKeepsTheLastFive) {
    // Five "zzz" results and two web results: the web ones go first.
    std::vector<ChatMessage> list;
    // These take rows 0 to 9, with the results at the odd indices; the web results follow at 11
    // and 13.
    for (int i = 0; i < 5; ++i) {
        list.push_back(call({{"resource", "x"}}, "zzz"));
        list.push_back(result(lines(200)));
    }
    for (int i = 0; i < 2; ++i) {
        list.push_back(call({{"action", "click"}}, "web"));
        list.push_back(result(lines(200)));
    }
    auto r = micro_compact_tool_results(list, 0, rules);
    // The older results stay although the web ones are newer: web results are put first in line,
    // and the five kept are the last of that order, not of the list.
    for (std::size_t i = 1; i < 10; i += 2) EXPECT_EQ(r.messages[i], list[i]);
    // There is no page block in the result, so the marker carries just its first line of 40
    // characters.
    EXPECT_EQ(r.messages[11].content, "[web:click] " + std::string(40, 'x'));
    EXPECT_EQ(r.messages[13].content, "[web:click] " + std::string(40, 'x'));
    // Five candidates: unchanged.
    std::vector<ChatMessage> five(list.begin(), list.begin() + 10);
    EXPECT_EQ(micro_compact_tool_results(five, 0, rules).tokens_saved, 0u);
}

TEST(HistoryCompaction, StageTwoUnderAThousandTokensGivesBackTheList) {
    // Two processed results of ~2,000 bytes save well under 1,000 tokens.
    std::vector<ChatMessage> list;
    for (int i = 0; i < 7; ++i) {
        list.push_back(call({{"action", "click"}}, "web"));
        // Only the first two results are processed, since the last five of the seven are kept.
        list.push_back(result(lines(i < 2 ? 20 : 1)));
    }
    auto r = micro_compact_tool_results(list, 0, rules);
    EXPECT_EQ(r.tokens_saved, 0u);
    // The messages must come back as they were. Markers already made are thrown away when the
    // saving is too small.
    EXPECT_EQ(r.messages, list);
}

TEST(HistoryCompaction, SummarizeOldTurnsHeads) {
    struct Case {
        std::string role;
        std::string content;
        std::string expected;
    };
    // The full stop at index 25 ends the first sentence, so 26 bytes are kept.
    const std::string first = std::string(25, 'a') + "." + std::string(274, 'b');
    // A full stop at index 10 comes too early to count as a sentence end, so the head is cut at
    // 200 bytes.
    const std::string early_dot = std::string(10, 'a') + "." + std::string(289, 'b');
    // An assistant message keeps two sentences: 30 + 2 + 30 + 1 = 63 bytes.
    const std::string two = std::string(30, 'a') + ". " + std::string(30, 'c') + "." + std::string(600, 'd');
    // With only one sentence end to find, the head stops there, after 31 bytes, and does not run
    // on to a fixed length.
    const std::string one = std::string(30, 'a') + "." + std::string(600, 'd');
    // The last two cases stay as they are: text already starting with "[cleared]" is not
    // summarized again, and 200 bytes is still short enough.
    const std::vector<Case> cases{
        {"user", first, "[summarized] " + first.substr(0, 26) + "..."},
        {"user", early_dot, "[summarized] " + early_dot.substr(0, 200) + "..."},
        {"assistant", two, "[summarized] " + two.substr(0, 63) + "..."},
        {"assistant", one, "[summarized] " + one.substr(0, 31) + "..."},
        {"user", "[cleared] " + std::string(400, 'x'), "[cleared] " + std::string(400, 'x')},
        {"user", std::string(200, 'y'), std::string(200, 'y')},
    };
    for (const auto& c : cases) {
        std::vector<ChatMessage> list{msg(c.role, c.content)};
        // The newest 15 messages are kept whole. Each of these is 301 bytes long, so one that was
        // processed by mistake would change and fail the comparison below.
        for (int i = 0; i < 15; ++i) list.push_back(msg("user", std::string(300, 'z') + "."));
        auto r = summarize_old_turns(list, 0);
        EXPECT_EQ(r.messages[0].content, c.expected) << c.content.substr(0, 40);
        for (std::size_t i = 1; i < list.size(); ++i) EXPECT_EQ(r.messages[i], list[i]);
    }
    // With no more than 15 messages none is old enough, whatever its length.
    std::vector<ChatMessage> fifteen(15, msg("user", std::string(300, 'q')));
    EXPECT_EQ(summarize_old_turns(fifteen, 0).messages, fifteen);
}

TEST(HistoryCompaction, WindowKeepsTheNewestEightyAndNoLeadingToolResult) {
    std::vector<ChatMessage> list;
    for (int i = 0; i < 81; ++i) list.push_back(msg(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
    // The token budget is far above what the list needs, so only the count of 80 takes effect.
    auto w = split_history_window(list, now, 1'000'000);
    EXPECT_EQ(w.dropped.size(), 1u);
    EXPECT_EQ(w.kept.size(), 80u);
    EXPECT_EQ(w.kept.front().content, "m1");

    // The first kept one would be a tool result: the cut moves earlier.
    list[1] = result("r");
    list[2] = result("r2");
    w = split_history_window(list, now, 1'000'000);
    EXPECT_TRUE(w.dropped.empty());
    list[0] = call({});
    // With 82 rows the count puts the cut at row 2, a result. It moves back one to the call, so 81
    // rows are kept, more than 80, and only "first" is dropped.
    list.insert(list.begin(), msg("user", "first"));
    w = split_history_window(list, now, 1'000'000);
    EXPECT_EQ(w.dropped.size(), 1u);
    EXPECT_EQ(w.kept.front().role, "assistant");
}

TEST(HistoryCompaction, WindowNeverCutsTheCurrentRunAndKeepsAnOversizedNewest) {
    std::vector<ChatMessage> current;
    // These rows carry the time given as the start of the run. They exceed both limits, with 100
    // rows of 100 tokens against a budget of 10, and are kept all the same.
    for (int i = 0; i < 100; ++i) current.push_back(msg("user", std::string(400, 'c'), now));
    EXPECT_TRUE(split_history_window(current, now, 10).dropped.empty());

    std::vector<ChatMessage> old{msg("user", "a"), msg("assistant", "b"), msg("user", std::string(4000, 'x'))};
    // The newest message is 4000 / 4 = 1,000 tokens against a budget of 100. It is kept anyway, so
    // the window is not empty, and there is no room for the two before it.
    auto w = split_history_window(old, now, 100);
    ASSERT_EQ(w.kept.size(), 1u);
    EXPECT_EQ(w.dropped.size(), 2u);
}

TEST(HistoryCompaction, DigestLinesAndFolding) {
    ChatMessage tools = msg("assistant", "");
    // A repeated name is listed once, in the order of first use, and the entry without a name is
    // skipped.
    tools.tool_calls = R"([{"name":"web"},{"name":"system"},{"name":"web"},{"input":{}}])";
    ChatMessage bad = msg("assistant", "");
    // Calls that cannot be parsed add no tools and do not disturb the rest of the digest.
    bad.tool_calls = "not json";
    auto digest = session_digest({msg("user", "find flights"), tools, bad, msg("user", "book one")}, "");
    EXPECT_EQ(digest, "User requests: find flights; book one\nTools used: web, system");
    // A request is cut to 200 bytes plus "...", and the tools line is left out when no tool was
    // called.
    EXPECT_EQ(session_digest({msg("user", std::string(250, 'u'))}, "ship it"),
              "Active objective: ship it\nUser requests: " + std::string(200, 'u') + "...");
    EXPECT_EQ(session_digest({}, ""), "");

    // At 4,000 bytes the old digest is still kept, with the new one after a blank line; one byte
    // more and it is replaced by the new one.
    EXPECT_EQ(fold_digest(std::string(4000, 's'), "d"), std::string(4000, 's') + "\n\nd");
    EXPECT_EQ(fold_digest(std::string(4001, 's'), "d"), "d");
    // An empty side adds neither text nor a blank line, so the other comes back unchanged.
    EXPECT_EQ(fold_digest("", "d"), "d");
    EXPECT_EQ(fold_digest("keep", ""), "keep");
}

}  // namespace
}  // namespace orvo::agent
