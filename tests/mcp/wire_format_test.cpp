/*
 * Feeds fixed text and JSON to the helpers that read and write MCP messages and compares the
 * results, without a server or a child process. Incoming text is first sorted into responses,
 * requests, notifications and invalid input. Progress reports are then matched to a request and
 * passed on as run events. The line framer and the event reader keep state between calls, so their
 * tests end the input with `finish` to get what is still held. The last table covers how a tool's
 * result becomes text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/json_rpc.h"
#include "mcp/line_framer.h"
#include "agent/run_events.h"
#include "mcp/mcp_error.h"
#include "mcp/progress_relay.h"
#include "mcp/render.h"
#include "mcp/sse_reader.h"

using nlohmann::json;

namespace orvo::mcp {
namespace {

// A result or an error with an integer id is a response. A method with an id is a request, without
// one a notification. The id "3" spoils a response but "p" is fine on a request, because a
// response has to match a number this side gave out.
TEST(JsonRpc, ClassifiesIncomingMessages) {
    struct Case {
        const char* text;
        int kind;  // the variant index
    } cases[] = {
        {R"({"id":3,"jsonrpc":"2.0","result":{}})", 0},
        {R"({"id":3,"jsonrpc":"2.0","error":{"code":1}})", 0},
        {R"({"id":"3","jsonrpc":"2.0","result":{}})", 3},
        {R"({"id":3.5,"jsonrpc":"2.0","result":{}})", 3},
        {R"({"id":18446744073709551615,"result":{}})", 3},
        {R"({"id":null,"result":{}})", 3},
        {R"({"id":"p","jsonrpc":"2.0","method":"ping"})", 1},
        {R"({"id":3,"jsonrpc":"2.0","method":"sampling/createMessage","params":{}})", 1},
        {R"({"jsonrpc":"2.0","method":"notifications/message"})", 2},
        {R"({"id":3})", 3},
        {R"(not json)", 3},
        {R"({"id":1,"result":1} {"id":2,"result":2})", 3},
        {R"([1,2])", 3},
    };
    // The index follows the order of the variant's alternatives, so reordering them changes what
    // the numbers in the table mean.
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(read_rpc_message(c.text).index()), c.kind) << c.text;
}

// A line that is not JSON says so by its kind; JSON of the wrong shape does not.
TEST(JsonRpc, AnInvalidMessageSaysWhetherItWasJson) {
    // Two objects on one line count as not JSON, since the whole text has to be a single value. An
    // array is valid JSON and fails by its shape only.
    const std::pair<const char*, RpcInvalid::Kind> cases[] = {
        {"not json", RpcInvalid::Kind::NotJson},
        {R"({"id":1,"result":1} {"id":2,"result":2})", RpcInvalid::Kind::NotJson},
        {"[1,2]", RpcInvalid::Kind::Shape},
        {R"({"id":3})", RpcInvalid::Kind::Shape},
        {R"({"id":"3","result":{}})", RpcInvalid::Kind::Shape},
    };
    for (const auto& [text, kind] : cases) {
        // Kept in a variable because `get_if` gives a pointer into it.
        const auto msg = read_rpc_message(text);
        const auto* bad = std::get_if<RpcInvalid>(&msg);
        ASSERT_NE(bad, nullptr) << text;
        EXPECT_EQ(bad->kind, kind) << text << ": " << bad->reason;
        // Checked in both directions: the prefix is there for text that does not parse and absent
        // for a wrong shape.
        EXPECT_EQ(bad->reason.starts_with("not JSON: "), kind == RpcInvalid::Kind::NotJson) << bad->reason;
    }
}

// What counts is that an `error` member is present, not what it holds. Null or a plain string
// still gives "unknown error", while a message without the member gives none.
TEST(JsonRpc, ErrorMessages) {
    EXPECT_EQ(rpc_error_message(json{{"error", {{"message", "bad"}}}}), std::optional<std::string>("bad"));
    EXPECT_EQ(rpc_error_message(json{{"error", nullptr}}), std::optional<std::string>("unknown error"));
    EXPECT_EQ(rpc_error_message(json{{"error", "text"}}), std::optional<std::string>("unknown error"));
    EXPECT_EQ(rpc_error_message(json{{"result", 1}}), std::nullopt);
    // `other` adds no prefix of its own, whereas `auth` keeps its prefix even before an empty
    // text.
    EXPECT_EQ(McpError::other("").to_string(), "");
    EXPECT_EQ(McpError::not_found("session x").to_string(), "not found: session x");
    EXPECT_EQ(McpError::auth("").to_string(), "auth error: ");
}

// A report is ours only if its method is the progress one, its token is the number 7 and it has a
// progress value; the string "7" does not match. A message wins over the numbers, and without a
// total only the progress is shown.
TEST(JsonRpc, ProgressOfOurRequest) {
    struct Case {
        const char* message;
        std::optional<std::string> text;  // progress_text of what is read; none: not ours
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":2,"total":5}})", "2/5"},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":0.5}})", "0.5"},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":1,"message":"Reading"}})",
         "Reading"},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":8,"progress":1}})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"7","progress":1}})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7}})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/message","params":{"progressToken":7,"progress":1}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":7,"result":{}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = read_progress(json::parse(c.message), 7);
        EXPECT_EQ(p ? std::optional<std::string>(progress_text(*p)) : std::nullopt, c.text) << c.message;
    }
    // The token goes into `_meta` beside the existing parameters, which stay unchanged.
    EXPECT_EQ(with_progress_token(json{{"name", "t"}}, 4), (json{{"_meta", {{"progressToken", 4}}}, {"name", "t"}}));
}

// Without a run to report to, the sink is an empty function, so a caller can test it before use.
TEST(ProgressRelay, ReportsBecomeTheRunsProgressEvents) {
    EXPECT_FALSE(run_progress_sink(nullptr, "mcp__x__y"));
    auto [tx, rx] = agent::run_event_channel();
    auto sink = run_progress_sink(tx, "mcp__everything__long");
    ASSERT_TRUE(sink);
    sink(McpProgress{2, 3, ""});
    // `try_recv` does not wait, so the event has to be in the channel by the time the sink
    // returns.
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    auto* progress = std::get_if<agent::SubagentProgress>(&*event);
    ASSERT_TRUE(progress);
    // The empty message makes the operation fall back to the numbers, "2/3". The tool name is the
    // one the sink was made with, as the report itself has none.
    EXPECT_EQ(*progress->details,
              (json{{"current_operation", "2/3"}, {"progress", 2.0}, {"tool", "mcp__everything__long"}, {"total", 3.0}}));
}

// The limit is 8 bytes for a line. "cd" has no line break yet and is held until "e" completes it
// as "cde"; "f" comes out only through `finish`. The carriage return is not part of "ab".
TEST(LineFramer, SplitsAndCaps) {
    LineFramer f(8);
    std::vector<std::string> lines;
    // Each line is copied, so the list does not depend on the framer's buffer.
    auto on = [&](std::string_view l) { lines.emplace_back(l); };
    EXPECT_TRUE(f.feed("ab\r\ncd", on));
    EXPECT_TRUE(f.feed("e\nf", on));
    f.finish(on);
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cde", "f"}));
    // Nine bytes without a line break are already too many: the framer fails at once instead of
    // buffering until a break arrives.
    EXPECT_FALSE(f.feed("123456789", on));
    EXPECT_TRUE(f.overflowed());
    EXPECT_EQ(check_stdio_line("  \t"), LineVerdict::Blank);
    // The byte 0xFF does not occur in valid UTF-8.
    EXPECT_EQ(check_stdio_line("\xff"), LineVerdict::NotUtf8);
}

// One space after the colon is optional and dropped, and several data lines are joined by a line
// break, so "data:x" and "data: y" give "x\ny". An event without data is not reported, and a
// trailing carriage return is ignored.
TEST(SseEventReader, EventsAsTheyArrive) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> data;
    } cases[] = {
        {{"event: message", "id: 1", "data: {\"a\":1}", ""}, {"{\"a\":1}"}},
        {{"data:x", "data: y", "", "data: z", ""}, {"x\ny", "z"}},
        {{": comment", "retry: 5", "", "data: last"}, {"last"}},  // dispatched at the end
        {{"data: a\r", "\r"}, {"a"}},
        {{"id: 7", ""}, {}},
    };
    for (const auto& c : cases) {
        // A new reader for each row, so that an unfinished event cannot leak into the next.
        SseEventReader r;
        std::vector<std::string> got;
        auto on = [&](const SseEvent& e) {
            got.push_back(e.data);
            return true;
        };
        for (const auto& l : c.lines) r.line(l, on);
        r.finish(on);
        EXPECT_EQ(got, c.data);
    }
    SseEventReader capped(4);
    // Five bytes of data are over the limit of 4, which `line` reports by returning false.
    EXPECT_FALSE(capped.line("data: 12345", [](const SseEvent&) { return true; }));
}

// Text items are joined by line breaks, empty ones are left out, and an item of another type is
// written as compact JSON. Structured content is added below, indented, unless the text already
// holds its values. With nothing to show, a fixed sentence stands in.
TEST(RenderToolResult, Table) {
    struct Case {
        json result;
        std::string text;
        // `isError` decides whenever it is present, and only a true boolean counts: "yes" means no
        // error even next to a true `is_error`. The second spelling is read only when the first is
        // absent.
        bool is_error;
    } cases[] = {
        {json::parse(R"({"content":[{"type":"text","text":"a"},{"type":"text","text":""},{"type":"image","data":"QQ=="},{"type":"text","text":"b"}]})"),
         "a\n{\"data\":\"QQ==\",\"type\":\"image\"}\nb", false},
        {json::parse(R"({"content":[],"isError":true})"), "(tool returned no content)", true},
        {json::parse(R"({"isError":"yes","is_error":true,"content":[{"type":"text","text":"x"}]})"), "x", false},
        {json::parse(R"({"is_error":true,"content":[{"type":"text","text":"x"}]})"), "x", true},
        {json("just text"), "(tool returned no content)", false},
        {json::parse(R"({"content":[{"type":"text","text":"t"}],"structuredContent":{"k":1}})"), "t\n{\n  \"k\": 1\n}", false},
        // The same value as a text item (pretty or not) is read once.
        {json::parse(R"({"content":[{"type":"text","text":"{\n \"k\": 1, \"v\": [2]}"}],"structuredContent":{"v":[2],"k":1}})"),
         "{\n \"k\": 1, \"v\": [2]}", false},
        {json::parse(R"({"content":[{"type":"text","text":"{\"k\":2}"}],"structuredContent":{"k":1}})"),
         "{\"k\":2}\n{\n  \"k\": 1\n}", false},
        {json::parse(R"({"content":[],"structuredContent":{"k":1}})"), "{\n  \"k\": 1\n}", false},
        // Text that holds each structured value reads it once: a text copy
        // of the whole, JSON of a member, values with quotes and line breaks.
        {json::parse(R"({"content":[{"type":"text","text":"Allowed directories:\n/tmp/a"}],"structuredContent":{"content":"Allowed directories:\n/tmp/a"}})"),
         "Allowed directories:\n/tmp/a", false},
        {json::parse(R"({"content":[{"type":"text","text":"[\n  {\"name\": \"Ada \\\"A\\\"\",\n   \"n\": 3, \"ok\": true}\n]"}],"structuredContent":{"entities":[{"name":"Ada \"A\"","n":3,"ok":true}]}})"),
         "[\n  {\"name\": \"Ada \\\"A\\\"\",\n   \"n\": 3, \"ok\": true}\n]", false},
        {json::parse(R"({"content":[{"type":"text","text":"size: 12"},{"type":"text","text":"isFile: true"}],"structuredContent":{"size":12,"isFile":true}})"),
         "size: 12\nisFile: true", false},
        // A value the text lacks keeps the structured copy; so does one with no values.
        {json::parse(R"({"content":[{"type":"text","text":"size: 12"}],"structuredContent":{"size":12,"isFile":true}})"),
         "size: 12\n{\n  \"isFile\": true,\n  \"size\": 12\n}", false},
        {json::parse(R"({"content":[{"type":"text","text":"none"}],"structuredContent":{"entities":[]}})"),
         "none\n{\n  \"entities\": []\n}", false},
        {json(nullptr), "(tool returned no content)", false},
    };
    for (const auto& c : cases) {
        // The result may be a string or null instead of an object; both render as no content and
        // not as an error.
        auto r = render_tool_result("t", c.result);
        EXPECT_EQ(r.text, c.text) << c.result.dump();
        EXPECT_EQ(r.is_error, c.is_error) << c.result.dump();
    }
}

}  // namespace
}  // namespace orvo::mcp
