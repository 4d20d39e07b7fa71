/*
 * Checks the wording shown for tool calls: a phrase for a call in progress, one for a finished
 * call and one for a failed call. The helpers look up a tool's call rules in one shared registry
 * and pass them, with the name and JSON input, to the phrase functions. A table pins both phrases
 * for well-formed, odd and unknown calls. The later tests cover the past phrase found from the
 * name alone, the fallback without rules, and the failure text built from a present phrase.
 */
#include "server/chat/tool_phrases.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tool_calls/tool_call_keys.h"
#include "comm/comm_plugin_manager.h"
#include "tools/event_tool/event_call_rules.h"
#include "tools/kinn_tool/kinn_tool.h"
#include "tools/os/os_tool.h"
#include "tools/registry.h"
#include "tools/web_tool/web_call_rules.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// A tool that has only the rules it is given (those of a real tool).
class RulesTool final : public tools::Tool {
public:
    RulesTool(std::string name, const tools::CallRules& rules) : name_(std::move(name)), rules_(rules) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return name_; }
    json input_schema() const override { return json{{"type", "object"}}; }
    const tools::CallRules& call_rules() const override { return rules_; }
    // The phrase functions receive only rules, a name and an input, so this result never shows up
    // in an expected text.
    tools::ToolResult execute(const tools::ToolContext&, json) const override { return tools::tool_result_ok("ok"); }

private:
    std::string name_;
    // Held by reference, not copied: the rules passed to the constructor must outlive the tool.
    // The registry below lives until program exit, so rules given to its tools must last as long.
    const tools::CallRules& rules_;
};

// The os and kinn tools themselves, and tools under the web and event
// names with those tools' rules.
const tools::ToolRegistry& builtin_registry() {
    // Built on the first call and then shared by the tests, so a test that changed the registry
    // would affect those after it.
    static const auto registry = [] {
        auto r = tools::ToolRegistry::create();
        r->register_tool(tools::os::make_os_tool());
        r->register_tool(tools::make_kinn_tool(std::make_shared<comm::CommPluginManager>()));
        r->register_tool(std::make_shared<RulesTool>("web", tools::web::web_call_rules()));
        r->register_tool(std::make_shared<RulesTool>("event", tools::event_call_rules()));
        return r;
    }();
    return *registry;
}

// The looked-up rules are dereferenced without a check, and the table also passes names that are
// not registered here, such as "my_tool" and the empty name. The lookup must therefore yield
// usable rules for unknown names too.
ToolPhrases phrase(std::string_view name, const json& input) {
    return tool_activity_phrase(*agent::call_rules_of(&builtin_registry(), name), name, input);
}

// Takes no input, so the answer can depend only on the name and its rules; an empty optional means
// there is no fixed phrase for that name.
std::optional<std::string> past(std::string_view name) {
    return tool_past_phrase(*agent::call_rules_of(&builtin_registry(), name), name);
}

struct PhraseCase {
    const char* name;
    json input;
    const char* present;
    const char* past;
};

class ToolPhraseTable : public ::testing::TestWithParam<PhraseCase> {};

// Here the past phrase comes from the same call as the present one, so it can name the action and
// resource: listing files gives "Listed files", where the name-only lookup for os gives "Checked
// the workspace".
TEST_P(ToolPhraseTable, GivesBothPhrases) {
    const auto& c = GetParam();
    auto p = phrase(c.name, c.input);
    EXPECT_EQ(p.present, c.present) << c.name << " " << c.input.dump();
    EXPECT_EQ(p.past, c.past) << c.name << " " << c.input.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolPhraseTable,
    ::testing::Values(
        PhraseCase{"mcp__my_files__read_text", json::object(), "using my_files (read text)", "Used my_files: read text"},
        PhraseCase{"mcp__a__b__c", json::object(), "using a (b  c)", "Used a: b  c"},
        PhraseCase{"mcp__notes", json::object(), "using mcp  notes", "Used mcp  notes"},
        PhraseCase{"mcp__", json::object(), "using mcp  ", "Used mcp  "},
        PhraseCase{"bash", json{{"resource", "x"}, {"action", "run"}}, "running x", "Ran x"},
        PhraseCase{"bash", json::object(), "running a command", "Ran a command"},
        PhraseCase{"os", json{{"resource", "x"}}, "checking the workspace", "Checked the workspace"},
        PhraseCase{"os", json{{"resource", "calendar_event"}, {"action", "sync"}}, "running sync on calendar event",
                   "Ran sync on calendar event"},
        PhraseCase{"os", json{{"resource", "file_x"}, {"action", "write_all"}}, "running write_all on file x",
                   "Ran write_all on file x"},
        PhraseCase{"os", json{{"resource", "files"}, {"action", "list"}}, "listing files", "Listed files"},
        PhraseCase{"os", json{{"resource", "files"}, {"action", "download"}}, "downloading files", "Downloaded files"},
        PhraseCase{"os", json{{"resource", "files"}, {"action", 3}}, "checking the workspace", "Checked the workspace"},
        PhraseCase{"os", json{{"resource", "files"}, {"action", "List"}}, "running List on files", "Ran List on files"},
        PhraseCase{"web", json{{"action", "fetch"}}, "reading a page", "Read a page"},
        PhraseCase{"web", json{{"action", "fetch"}, {"url", "https://www.www.example.org/a"}}, "reading example.org",
                   "Read example.org"},
        PhraseCase{"web", json{{"action", "navigate"}, {"url", "https://docs.example.org"}},
                   "opening docs.example.org", "Opened docs.example.org"},
        PhraseCase{"web", json{{"action", "fetch"}, {"url", 5}}, "reading a page", "Read a page"},
        PhraseCase{"web", json{{"action", "fetch"}, {"url", "not a url"}}, "reading a page", "Read a page"},
        PhraseCase{"web", json{{"action", "screen_shot"}}, "screen shot (web)", "Web: screen shot"},
        PhraseCase{"web", json{{"action", "read_page"}, {"resource", "x"}}, "reading the page", "Read the page"},
        PhraseCase{"web", json{{"action", "search"}}, "searching the web", "Searched the web"},
        PhraseCase{"web", json::array({1}), "searching the web", "Searched the web"},
        PhraseCase{"browser", json::object(), "reading a page", "Read a page"},
        PhraseCase{"desktop", json(nullptr), "using the desktop", "Used the desktop"},
        PhraseCase{"my_tool", json::object(), "using my tool", "Used my tool"},
        PhraseCase{"", json::object(), "using ", "Used "},
        PhraseCase{"Bash", json::object(), "using Bash", "Used Bash"}));

// An unknown name yields no value rather than a generic phrase, so a caller has to handle the
// empty case. "Web" differs from "web" only in case and is unknown.
TEST(ToolPastPhrase, AnswersOnlyTheFixedNames) {
    EXPECT_EQ(past("web"), "Searched the web");
    EXPECT_EQ(past("kinn"), "Sent a message");
    EXPECT_EQ(past("event"), "Checked the schedule");
    EXPECT_EQ(past("os"), "Checked the workspace");
    EXPECT_EQ(past("bash"), "Ran a command");
    EXPECT_EQ(past("my_tool"), std::nullopt);
    EXPECT_EQ(past("Web"), std::nullopt);
}

// A tool's phrases are its rules: the same names without their tools in
// the registry read as any tool's call.
TEST(ToolActivityPhrase, ATooledPhraseComesFromTheToolsRules) {
    // Passing empty rules with a known name shows that the name alone earns no special wording:
    // "web" with a fetch action then reads "using web".
    const tools::CallRules& none = tools::no_call_rules();
    const std::vector<std::pair<std::string, json>> calls = {
        {"web", json{{"action", "fetch"}, {"url", "https://example.org"}}},
        {"os", json::object()},
        {"kinn", json::object()},
        {"event", json::object()},
    };
    for (const auto& [name, input] : calls) {
        EXPECT_NE(phrase(name, input).present, generic_tool_phrase(name).present) << name;
        EXPECT_EQ(tool_activity_phrase(none, name, input).present, generic_tool_phrase(name).present) << name;
        EXPECT_EQ(tool_past_phrase(none, name), std::nullopt) << name;
    }
}

// A call that ended in an error reads as what was tried and that it failed,
// never as done.
TEST(FailedToolPhrase, NamesWhatWasTriedAndThatItFailed) {
    // The failure text is built from the present phrase, not the past one: "creating calendar"
    // gets a capital first letter and " failed" at the end, giving "Creating calendar failed".
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"resource", "calendar"}, {"action", "create"}}, "Creating calendar failed"},
        {json{{"resource", "mail"}, {"action", "send"}}, "Sending mail failed"},
        {json::object(), "Checking the workspace failed"},
    };
    for (const auto& [input, failed] : cases) EXPECT_EQ(failed_tool_phrase(phrase("os", input).present), failed);
    EXPECT_EQ(failed_tool_phrase(generic_tool_phrase("read_file").present), "Using read file failed");
    // An empty phrase must give the bare word, with no leading space, and must not be indexed for
    // a first letter to capitalise.
    EXPECT_EQ(failed_tool_phrase(""), "Failed");
}

// Each underscore becomes one space and runs are not collapsed, so "a__b_c" keeps two spaces
// between a and b.
TEST(GenericToolPhrase, SpacesEveryUnderscore) {
    auto p = generic_tool_phrase("a__b_c");
    EXPECT_EQ(p.present, "using a  b c");
    EXPECT_EQ(p.past, "Used a  b c");
}

}  // namespace
}  // namespace orvo::server::test
