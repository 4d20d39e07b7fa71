// Keys the run loop derives from tool calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tool_call_keys.h"

namespace orvo::agent {
namespace {

using nlohmann::json;
using Opt = std::optional<std::string>;

// Checks, table by table, what is derived from a call's name and JSON input: the file it reads,
// the shell command it runs, the signature under which fruitless calls are counted, and the key of
// a reference text. The helper below builds the calls, all with one fixed id, since no expectation
// here depends on it. Absent values, values of the wrong type and inputs that are not objects must
// lead to an empty answer or a placeholder, not to an exception.
ai::ToolCall call(std::string name, json input) {
    ai::ToolCall c;
    c.id = "c1";
    c.name = std::move(name);
    c.input = std::move(input);
    return c;
}

// A target is found only for a single plain reading command; a pipe, a redirection or a chained
// command gives none. In these rows the last usable word wins: "50" in the head command is passed
// over for the path after it, while "20" is taken because it comes last. Options and a lone "."
// are not usable, and a word that is empty once its double quotes are gone gives no target.
TEST(ToolCallKeys, ShellReadTarget) {
    const std::vector<std::pair<std::string, Opt>> cases = {
        {"cat notes.txt", "notes.txt"},
        {"  head -n 50 src/main.cpp ", "src/main.cpp"},
        {"/bin/cat /etc/hosts", "/etc/hosts"},
        {"cat a.txt | head", std::nullopt},
        {"cat a.txt > b.txt", std::nullopt},
        {"cat a.txt && rm a.txt", std::nullopt},
        {"cat", std::nullopt},
        {"tail -f -n", std::nullopt},
        {"grep x a.txt", std::nullopt},
        {"cat \"my file\"", "file"},  // words split at white space, quotes or not
        {"cat \"report.md\"", "report.md"},
        {"cat 'quoted.txt'", std::nullopt},
        {"tail log.txt 20", "20"},
        {"cat ./x .", "./x"},
        {"cat \"\"", std::nullopt},
    };
    for (const auto& [command, expected] : cases) EXPECT_EQ(shell_read_target(command), expected) << command;
}

TEST(ToolCallKeys, ReadPathAndShellCommandOfCall) {
    struct Case {
        std::string name;
        json input;
        Opt read_path;
        Opt command;
    };
    // Both answers are checked for every input, because a shell command that merely reads a file
    // has both: "cat c.txt" is a command and a read of c.txt. Without a resource the action
    // decides, so "read" means a file and "exec" a shell, and "exec" yields its command even
    // beside the resource "file". A command that is a number is ignored, and tool names must match
    // exactly, including case.
    const std::vector<Case> cases = {
        {"os", {{"resource", "file"}, {"action", "read"}, {"path", "a.txt"}}, "a.txt", std::nullopt},
        {"os", {{"resource", "file"}, {"action", "write"}, {"path", "a.txt"}}, std::nullopt, std::nullopt},
        {"os", {{"action", "read"}, {"path", "b.txt"}}, "b.txt", std::nullopt},
        {"os", {{"path", "b.txt"}}, std::nullopt, std::nullopt},
        {"os", {{"resource", "shell"}, {"action", "run"}, {"command", "cat c.txt"}}, "c.txt", "cat c.txt"},
        {"os",
         {{"resource", "shell"}, {"action", "run"}, {"command", "cat c.txt | head"}},
         std::nullopt,
         "cat c.txt | head"},
        {"os", {{"action", "exec"}, {"command", "nl d.txt"}}, "d.txt", "nl d.txt"},
        {"os", {{"resource", "file"}, {"action", "exec"}, {"command", "ls"}}, std::nullopt, "ls"},
        {"os", {{"resource", "shell"}, {"command", 5}}, std::nullopt, std::nullopt},
        // What a session write hands to a running shell is asked about as a command.
        {"os",
         {{"resource", "shell"}, {"action", "write"}, {"session_id", "bg-1"}, {"data", "sudo -n true\n"}},
         std::nullopt,
         "sudo -n true\n"},
        {"OS", {{"resource", "file"}, {"action", "read"}, {"path", "a"}}, std::nullopt, std::nullopt},
        {"os2", {{"resource", "shell"}, {"action", "exec"}, {"command", "ls"}}, std::nullopt, std::nullopt},
        {"os", json::array(), std::nullopt, std::nullopt},
    };
    for (const auto& tc : cases) {
        auto c = call(tc.name, tc.input);
        EXPECT_EQ(read_path_of_call(c), tc.read_path) << tc.name << " " << tc.input.dump();
        EXPECT_EQ(shell_command_of_call(c), tc.command) << tc.name << " " << tc.input.dump();
    }
}

TEST(ToolCallKeys, UnproductiveCallsAreCountedBySignature) {
    std::unordered_map<std::string, std::uint32_t> counts;
    auto read = call("os", {{"resource", "file"}, {"action", "read"}, {"path", "a.txt"}});
    count_unproductive_call(counts, read, false, false);
    count_unproductive_call(counts, read, true, false);  // failed reads are tracked by path
    EXPECT_TRUE(counts.empty());
    // Either flag is enough to count a call, and both together still add one, so these two calls
    // bring "os:read" to 2.
    count_unproductive_call(counts, read, false, true);
    count_unproductive_call(counts, read, true, true);
    count_unproductive_call(counts, call("web", {{"url", "x"}}), true, false);
    count_unproductive_call(counts, call("web", json::array()), false, true);
    // The signature is the tool name, a colon and the action; the path is not part of it. Without
    // an action, or with an input that is not an object, the second part stays empty, so both web
    // calls share "web:".
    EXPECT_EQ(counts, (std::unordered_map<std::string, std::uint32_t>{{"os:read", 2}, {"web:", 2}}));
}

TEST(ToolCallKeys, ReferenceDocKey) {
    struct Case {
        std::string tool;
        json input;
        Opt key;
    };
    // For mcp and plugin the key is tool, subject and action, while a skill's key leaves the
    // action out. A plugin's subject is its resource, then its name if the resource is empty, then
    // "unknown". Actions that do not fetch reference text, such as "run" or "call", give no key.
    const std::vector<Case> cases = {
        {"mcp", {{"action", "help"}, {"server", "git"}}, "mcp:git:help"},
        {"mcp", {{"action", "schema"}}, "mcp:unknown:schema"},
        {"mcp", {{"action", "call"}, {"server", "git"}}, std::nullopt},
        {"plugin", {{"action", "help"}, {"resource", "crm"}, {"name", "acme"}}, "plugin:crm:help"},
        {"plugin", {{"action", "help"}, {"resource", ""}, {"name", "acme"}}, "plugin:acme:help"},
        {"plugin", {{"action", "services"}}, "plugin:unknown:services"},
        {"skill", {{"action", "docs"}, {"name", "pdf"}}, "skill:pdf"},
        {"skill", {{"action", "list"}}, "skill:unknown"},
        {"skill", {{"action", "run"}, {"name", "pdf"}}, std::nullopt},
        {"skill", {{"name", "pdf"}}, std::nullopt},
        {"Skill", {{"action", "docs"}, {"name", "pdf"}}, std::nullopt},
        {"os", {{"action", "help"}}, std::nullopt},
    };
    for (const auto& tc : cases) EXPECT_EQ(reference_doc_key(tc.tool, tc.input), tc.key) << tc.tool << tc.input.dump();
}

}  // namespace
}  // namespace orvo::agent
