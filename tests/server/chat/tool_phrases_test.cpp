#include "server/chat/tool_phrases.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::server::test {
namespace {

using nlohmann::json;

struct PhraseCase {
    const char* name;
    json input;
    const char* present;
    const char* past;
};

class ToolPhraseTable : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(ToolPhraseTable, GivesBothPhrases) {
    const auto& c = GetParam();
    auto p = tool_activity_phrase(c.name, c.input);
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

TEST(ToolPastPhrase, AnswersOnlyTheFixedNames) {
    EXPECT_EQ(tool_past_phrase("web"), "Searched the web");
    EXPECT_EQ(tool_past_phrase("kinn"), "Sent a message");
    EXPECT_EQ(tool_past_phrase("event"), "Checked the schedule");
    EXPECT_EQ(tool_past_phrase("my_tool"), std::nullopt);
    EXPECT_EQ(tool_past_phrase("Web"), std::nullopt);
}

// A call that ended in an error reads as what was tried and that it failed,
// never as done.
TEST(FailedToolPhrase, NamesWhatWasTriedAndThatItFailed) {
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"resource", "calendar"}, {"action", "create"}}, "Creating calendar failed"},
        {json{{"resource", "mail"}, {"action", "send"}}, "Sending mail failed"},
        {json::object(), "Checking the workspace failed"},
    };
    for (const auto& [input, failed] : cases) EXPECT_EQ(failed_tool_phrase(tool_activity_phrase("os", input).present), failed);
    EXPECT_EQ(failed_tool_phrase(generic_tool_phrase("read_file").present), "Using read file failed");
    EXPECT_EQ(failed_tool_phrase(""), "Failed");
}

TEST(GenericToolPhrase, SpacesEveryUnderscore) {
    auto p = generic_tool_phrase("a__b_c");
    EXPECT_EQ(p.present, "using a  b c");
    EXPECT_EQ(p.past, "Used a  b c");
}

}  // namespace
}  // namespace orvo::server::test
