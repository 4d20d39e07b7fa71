// Which deferred tools a conversation activates, and which tools the
// keyword groups keep in a turn's offer.
#include "agent/memory/tool_activation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvo::agent::memory {
namespace {

using nlohmann::json;

// Feeds hand-built conversations to the two selection functions and compares the names that come
// back. handle_tool_search reads the stored calls and results and returns the deferred tools they
// activate. keyword_tool_activation takes the offered tools, the messages, the names already used
// and the agent's own tools, and returns the tools kept with the groups that matched. The helpers
// store call and result lists as JSON text, the form the functions have to parse, so a test can
// also put unreadable text there. The tests share no state and can run in any order.
ChatMessage message(std::string role, std::string content) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

ChatMessage calls(json list) {
    ChatMessage m = message("assistant", "");
    m.tool_calls = list.dump();
    return m;
}

ChatMessage results(json list) {
    ChatMessage m = message("tool", "");
    m.tool_results = list.dump();
    return m;
}

// The full form of a search answer. The fields beside matches let it be recognised when its call
// is no longer in the conversation; an object with matches alone is accepted only by id.
json search_answer(json matches) {
    return json{{"descriptions", json::object()}, {"matches", std::move(matches)}, {"total_deferred", 4}};
}

// Only the names matter to these tests, so every tool gets the same minimal schema.
std::vector<tools::ToolDefinition> definitions(std::initializer_list<const char*> names) {
    std::vector<tools::ToolDefinition> out;
    for (const char* n : names) out.push_back({n, std::string("the ") + n + " tool", json{{"type", "object"}}});
    return out;
}

std::vector<std::string> names_of(const std::vector<tools::ToolDefinition>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(d.name);
    return out;
}

TEST(HandleToolSearch, ActivationsFromTheConversation) {
    // "os" is left out on purpose for the first search case, where it is among the matches and has
    // to be dropped.
    const std::set<std::string> deferred = {"vm", "notebook", "publisher", "work"};
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        std::set<std::string> expected;
    };
    // An answer counts by id only if its tool_search call came earlier in the list. The last case
    // reverses the two, and as its answer has no marker texts either, nothing is activated. A
    // deferred tool called directly needs no search at all.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"matches of an answered search; names that are not deferred are ignored",
         {calls({{{"id", "a"}, {"name", "tool_search"}, {"input", {{"query", "vm"}}}}}),
          results({{{"tool_call_id", "a"}, {"content", search_answer({"vm", "notebook", "os"}).dump()}}})},
         {"notebook", "vm"}},
        {"an answer by id needs no marker texts",
         {calls({{{"id", "a"}, {"name", "tool_search"}, {"input", json::object()}}}),
          results({{{"tool_call_id", "a"}, {"content", json{{"matches", {"work"}}}.dump()}}})},
         {"work"}},
        {"an answer whose call is gone counts by its marker texts",
         {results({{{"tool_call_id", "gone"}, {"content", search_answer({"publisher"}).dump()}}})},
         {"publisher"}},
        {"without the marker texts an unknown answer counts for nothing",
         {results({{{"tool_call_id", "gone"}, {"content", json{{"matches", {"vm"}}}.dump()}}})},
         {}},
        {"a deferred tool called by name",
         {calls({{{"id", "c"}, {"name", "notebook"}, {"input", json::object()}}})},
         {"notebook"}},
        {"content that is not JSON, matches that are not names",
         {calls({{{"id", "a"}, {"name", "tool_search"}, {"input", json::object()}}}),
          results({{{"tool_call_id", "a"}, {"content", "total_deferred matches: vm"}},
                   {{"tool_call_id", "a"}, {"content", json{{"matches", {{{"name", "vm"}}}}}.dump()}}})},
         {}},
        {"an answer before its call is not one by id",
         {results({{{"tool_call_id", "a"}, {"content", json{{"matches", {"vm"}}}.dump()}}}),
          calls({{{"id", "a"}, {"name", "tool_search"}, {"input", json::object()}}})},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handle_tool_search(c.messages, deferred), c.expected);
    }
}

TEST(HandleToolSearch, UnreadableListsAreSkippedWithoutHarmingTheOthers) {
    ChatMessage broken_calls = message("assistant", "");
    broken_calls.tool_calls = "[{\"id\":";
    ChatMessage object_results = message("tool", "");
    // Valid JSON, but an object where a list is expected, so it is passed over like the broken
    // text above.
    object_results.tool_results = R"({"tool_call_id":"a"})";
    // "vm" comes from the direct call, which needs no input. "work" comes from an answer whose id
    // is a number: it cannot match a call, but its marker texts still count. The string in the
    // same list is skipped without taking that answer with it.
    const std::vector<ChatMessage> messages = {
        broken_calls, object_results, calls({{{"id", "x"}, {"name", "vm"}}}),
        results({"not an object", {{"tool_call_id", 7}, {"content", search_answer({"work"}).dump()}}})};
    EXPECT_EQ(handle_tool_search(messages, {"vm", "work"}), (std::set<std::string>{"vm", "work"}));
    // With nothing deferred there is nothing to activate, whatever the conversation holds.
    EXPECT_TRUE(handle_tool_search(messages, {}).empty());
}

TEST(KeywordToolActivation, SelectionRules) {
    const auto all = definitions({"os", "web", "event", "kinn", "work", "emit", "execute", "vm", "notebook",
                                  "mcp__git__status", "mcp_x", "tool_search", "agent"});
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        std::vector<std::string> used;
        std::set<std::string> scoped;
        std::vector<std::string> kept;
        std::vector<std::string> groups;
    };
    // Kept whatever the conversation says. "mcp__git__status" is here for its double underscore;
    // "mcp_x", with a single one, is not, and no case expects it.
    const std::vector<std::string> always = {"os", "web", "event", "mcp__git__status", "tool_search", "agent"};
    // Walks the full list instead of appending, so the expected names stand in the order of the
    // offer. The comparison below is by position, so a function that reordered the tools would
    // fail.
    auto plus = [&](std::vector<std::string> extra) {
        std::vector<std::string> out;
        for (const auto& d : all) {
            if (std::find(always.begin(), always.end(), d.name) != always.end() ||
                std::find(extra.begin(), extra.end(), d.name) != extra.end()) {
                out.push_back(d.name);
            }
        }
        return out;
    };
    // Keywords match inside words, so "admin" contains "dm". The messages are joined newest first
    // with a space: "let me run" and "code" become "let me run code", which holds a keyword
    // neither has alone. In the case of the newest five, f, e, d, b and a fill the places, the
    // tool message takes none, and "automate" is sixth. A used name keeps its tool even when it
    // selects no group, as "vm" shows.
    const std::vector<Case> cases = {
        {"no conversation: core tools and MCP proxies", {}, {}, {}, plus({}), {}},
        {"search selects web, which is core anyway", {message("user", "search it")}, {}, {}, plus({}), {"web"}},
        {"admin page: kinn through dm, web through page",
         {message("user", "check the admin page")},
         {},
         {},
         plus({"kinn"}),
         {"web", "kinn"}},
        {"capital letters still match",
         {message("user", "Write it in Python")},
         {},
         {},
         plus({"execute"}),
         {"execute"}},
        {"keywords across the joining space, newest first",
         {message("user", "code"), message("assistant", "let me run")},
         {},
         {},
         plus({"execute"}),
         {"execute"}},
        {"only the newest five user and assistant messages count",
         {message("user", "automate the workflow"), message("user", "a"), message("assistant", "b"),
          message("tool", "c"), message("user", "d"), message("assistant", "e"), message("user", "f")},
         {},
         {},
         plus({}),
         {}},
        {"a keyword in the fifth newest still counts",
         {message("user", "automate it"), message("assistant", "b"), message("user", "c"), message("assistant", "e"),
          message("user", "f")},
         {},
         {},
         plus({"work"}),
         {"work"}},
        {"a used name selects its group and keeps the tool", {}, {"emit", "vm"}, {}, plus({"emit", "vm"}), {"emit"}},
        {"area groups select no tool",
         {message("user", "click the screen and play music")},
         {},
         {},
         plus({}),
         {"desktop", "music"}},
        {"the agent's own tools", {}, {}, {"notebook"}, plus({"notebook"}), {}},
        {"schedule selects event and organizer",
         {message("user", "schedule it")},
         {},
         {},
         plus({}),
         {"event", "organizer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = keyword_tool_activation(all, c.messages, c.used, c.scoped);
        EXPECT_EQ(names_of(got.tools), c.kept);
        EXPECT_EQ(got.groups, c.groups);
    }
    // Without tools to choose from, the groups stay empty too, although "search" selects web in
    // the cases above.
    auto none = keyword_tool_activation({}, {message("user", "search")}, {"web"}, {});
    EXPECT_TRUE(none.tools.empty());
    EXPECT_TRUE(none.groups.empty());
}


TEST(KeywordToolActivation, EachGroupByAKeywordOfItsOwn) {
    // "vm" is offered although no row keeps it, so a group that let in too much would show.
    const auto all = definitions({"os", "web", "event", "kinn", "work", "emit", "execute", "vm"});
    struct Case {
        const char* text;
        std::vector<std::string> groups;
        std::vector<std::string> kept;  // besides os, web and event
    };
    // Rows with an empty last list select groups that add no tool beyond the core ones. One text
    // can select two groups, as the last row does, and the groups are compared in order.
    const Case cases[] = {
        {"open youtube", {"web"}, {}},
        {"a cron job", {"event"}, {}},
        {"broadcast it", {"kinn"}, {"kinn"}},
        {"the procedure", {"work"}, {"work"}},
        {"press the hotkey", {"desktop"}, {}},
        {"the frontmost one", {"app"}, {}},
        {"rsvp for me", {"organizer"}, {}},
        {"spotify please", {"music"}, {}},
        {"bluetooth off", {"settings"}, {}},
        {"the keychain", {"keychain"}, {}},
        {"mdfind it", {"spotlight"}, {}},
        {"some javascript", {"execute"}, {"execute"}},
        {"fire event now", {"event", "emit"}, {"emit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = keyword_tool_activation(all, {message("user", c.text)}, {}, {});
        EXPECT_EQ(got.groups, c.groups);
        std::vector<std::string> kept = {"os", "web", "event"};
        for (const auto& k : c.kept) kept.push_back(k);
        std::vector<std::string> names = names_of(got.tools);
        // The expected list is put together with the core names first, so both are sorted and only
        // membership is compared. SelectionRules checks the order.
        std::sort(names.begin(), names.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(names, kept);
    }
}

}  // namespace
}  // namespace orvo::agent::memory
