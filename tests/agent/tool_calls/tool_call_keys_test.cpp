// The rules the run loop reads from the tool a call reaches.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tool_calls/tool_call_keys.h"
#include "tool_pass_support.h"
#include "tools/os/os_tool.h"

namespace orvo::agent {
namespace {

using nlohmann::json;
using Opt = std::optional<std::string>;

// Asks the same kinds of question as a run does, but through the registry: the tool name selects a
// set of rules, and those rules answer from the call's JSON input. The registry built below mixes
// the real os tool with fakes that carry only rules, since nothing here executes a tool. Looking
// up a name that is not registered, or looking up without a registry, must still give a rules
// object that can be asked and that answers with nothing.
ai::ToolCall call(std::string name, json input) {
    ai::ToolCall c;
    c.id = "c1";
    c.name = std::move(name);
    c.input = std::move(input);
    return c;
}

// A registry with the os tool itself and, under the other built-in names,
// tools that follow those tools' rules.
std::shared_ptr<tools::ToolRegistry> builtin_registry() {
    // The real os tool is needed because its own rules are under test in the read path and shell
    // command cases.
    auto registry = tools::ToolRegistry::create();
    registry->register_tool(tools::os::make_os_tool());
    for (const char* name : {"skill", "plugin", "agent", "web"}) {
        // The body is left empty: these tests ask the fakes for their rules and never run them.
        auto t = std::make_shared<test::FakeTool>(name, test::FakeTool::Body{});
        t->rules = test::builtin_rules(name, nullptr);
        registry->register_tool(t);
    }
    return registry;
}

// Looks the rules up by the call's name and asks them about its input. The result of the lookup is
// used without a null check, which relies on unknown names getting rules too.
std::optional<std::string> read_path(const tools::ToolRegistry& r, const ai::ToolCall& c) {
    return call_rules_of(&r, c.name)->read_path(*c.input);
}

// Here the parser is called directly in the os tool's namespace, without a registry. "/bin/cat"
// counts as "cat", so the directory of the program does not matter, but "grep" is not taken as a
// reader even though it names a file. Words are split before quotes are looked at: "my file" in
// double quotes becomes two words, and the last one loses its closing quote to give "file". Single
// quotes are not stripped, and such a word gives no target.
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
    for (const auto& [command, expected] : cases) EXPECT_EQ(tools::os::shell_read_target(command), expected) << command;
}

TEST(ToolCallKeys, ReadPathAndShellCommandOfCall) {
    struct Case {
        std::string name;
        json input;
        Opt read_path;
        Opt command;
    };
    // The web row repeats an input that would be a shell command for os; it yields nothing because
    // web's own rules are asked. "OS" and "os2" are not in the registry, so those rows show that
    // lookup is exact. A session write has its "data" reported as the command, with the newline
    // kept.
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
        {"web", {{"resource", "shell"}, {"action", "exec"}, {"command", "cat x"}}, std::nullopt, std::nullopt},
        {"os", json::array(), std::nullopt, std::nullopt},
    };
    const auto registry = builtin_registry();
    for (const auto& tc : cases) {
        auto c = call(tc.name, tc.input);
        // One rules object answers both questions, so a row cannot pass by having its two answers
        // come from different tools.
        const auto rules = call_rules_of(registry.get(), c.name);
        EXPECT_EQ(rules->read_path(*c.input), tc.read_path) << tc.name << " " << tc.input.dump();
        EXPECT_EQ(rules->shell_command(*c.input), tc.command) << tc.name << " " << tc.input.dump();
    }
    // Without a registry no call has rules.
    EXPECT_EQ(call_rules_of(nullptr, "os")->read_path(json{{"action", "read"}, {"path", "a"}}), std::nullopt);
}

TEST(ToolCallKeys, UnproductiveCallsAreCountedBySignature) {
    const auto registry = builtin_registry();
    std::unordered_map<std::string, std::uint32_t> counts;
    auto read = call("os", {{"resource", "file"}, {"action", "read"}, {"path", "a.txt"}});
    // The counting function is not given the registry, so the caller works out whether the call is
    // a read and passes that in as the last argument. It is true here, which is why the failed
    // read below is not counted.
    const bool reads = read_path(*registry, read).has_value();
    count_unproductive_call(counts, read, false, false, reads);
    count_unproductive_call(counts, read, true, false, reads);  // failed reads are tracked by path
    EXPECT_TRUE(counts.empty());
    count_unproductive_call(counts, read, false, true, reads);
    count_unproductive_call(counts, read, true, true, reads);
    // This call fails just like the read above but is not a read, so the failure alone is enough
    // to count it.
    count_unproductive_call(counts, call("web", {{"url", "x"}}), true, false, false);
    count_unproductive_call(counts, call("web", json::array()), false, true, false);
    // Two calls were counted for each signature: the reads under their action, the web calls under
    // an empty one.
    EXPECT_EQ(counts, (std::unordered_map<std::string, std::uint32_t>{{"os:read", 2}, {"web:", 2}}));
}

TEST(ToolCallKeys, ReferenceDocKey) {
    struct Case {
        std::string tool;
        json input;
        Opt key;
    };
    // An empty resource is treated like a missing one, so "acme" steps in for it, and "unknown"
    // stands in when there is no name either. "Skill" gets no key because no such name is
    // registered; os is registered, yet its "help" has no key either.
    const std::vector<Case> cases = {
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
    const auto registry = builtin_registry();
    for (const auto& tc : cases) {
        // The tool name is used only for the lookup; the rules then build the key from the input
        // alone.
        EXPECT_EQ(call_rules_of(registry.get(), tc.tool)->reference_key(tc.input), tc.key)
            << tc.tool << tc.input.dump();
    }
}

}  // namespace
}  // namespace orvo::agent
