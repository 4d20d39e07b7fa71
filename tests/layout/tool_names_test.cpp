// The run loop's generic tool pass, its approval gate and its call keys
// never name a tool: a tool's own rules are on the tool (tools/call_rules.h).
// Nor does any other code outside the tools' own folders use a built-in
// tool's name as a tool name, but for the places listed with their reason.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names of the built-in tools, from the lists the registry is filled from.
std::set<std::string> builtin_tool_names() {
    const std::string text = read_text(source_root() / "tools/builtin_tools.cpp");
    static const std::regex entry(R"re(\{"([a-z0-9_]+)", (?:true|false)\})re");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

// Every string literal of a source file (comments dropped first).
std::vector<std::string> string_literals(const std::string& text) {
    static const std::regex comment(R"(//[^\n]*)");
    const std::string code = std::regex_replace(text, comment, "");
    static const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    std::vector<std::string> out;
    for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

TEST(ToolNames, TheGenericToolPassGateAndCallKeysNameNoTool) {
    const auto names = builtin_tool_names();
    ASSERT_GT(names.size(), 10u) << "no tool names read from tools/builtin_tools.cpp";
    ASSERT_TRUE(names.contains("os") && names.contains("tool_search") && names.contains("mcp"));
    for (const char* file : {"agent/stages/tool_results.cpp", "agent/stages/tool_gate.cpp",
                             "agent/tool_calls/tool_call_keys.cpp", "agent/tool_calls/tool_call_keys.h",
                             "agent/tool_calls/tool_rules_lookup.cpp"}) {
        const fs::path path = source_root() / file;
        ASSERT_TRUE(fs::exists(path)) << path;
        for (const auto& literal : string_literals(read_text(path))) {
            EXPECT_FALSE(names.contains(literal)) << file << " names the tool \"" << literal << "\"";
        }
    }
}

// The lines of a source text (comments dropped) that use a built-in tool's
// name as a tool name: the literal compared on a line that reads a name, or
// on a line whose code (its literals aside) speaks of tools.
std::vector<std::string> tool_name_uses(const std::string& text, const std::set<std::string>& names) {
    static const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    static const std::regex compared_before(R"((==|!=)\s*$)");
    static const std::regex compared_after(R"(^\s*(==|!=))");
    static const std::regex speaks_of_tools("tool", std::regex::icase);
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string code = line.substr(0, line.find("//"));
        // No literal, no name: the regular expressions are the slow part.
        if (code.find('"') == std::string::npos) continue;
        const std::string bare = std::regex_replace(code, literal, "\"\"");
        const bool about_tools = std::regex_search(bare, speaks_of_tools);
        const bool reads_a_name = code.find("name") != std::string::npos;
        for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) {
            if (!names.contains((*it)[1])) continue;
            const std::string before = code.substr(0, it->position());
            const std::string after = code.substr(it->position() + it->length());
            const bool compared =
                std::regex_search(before, compared_before) || std::regex_search(after, compared_after);
            if ((compared && reads_a_name) || about_tools) {
                out.push_back(code);
                break;
            }
        }
    }
    return out;
}

// The files outside the tools' folders that may name a tool, each with why.
const std::map<std::string, std::string>& allowed_tool_names() {
    static const std::map<std::string, std::string> allowed = {
        {"tools/builtin_tools.cpp", "the list of built-in tools and their factories"},
        {"tools/aliases.cpp", "the old tool names and the tool each now stands for"},
        {"tools/registry.cpp", "the registry, which resolves a name and its aliases to a tool"},
        {"tools/permissions.cpp", "the permission category of each built-in tool"},
        {"tools/plugin_call_rules.h", "the plugin tool's own name, beside its rules"},
        {"server/startup/state_steps.cpp", "the vm tool's factory, added to the built-in list at start-up"},
        {"vm/vm_tool.cpp", "the vm tool itself, which lives with the virtual machines"},
        {"agent/memory/tool_activation.h", "the tools every run is offered, asked of the registry by name"},
        {"agent/prompt/tool_guides_texts.cpp", "the model's guides to the tools, which must name them"},
        {"agent/prompt/steering_generators.cpp", "hints to the model that name the tool they point it to"},
        {"agent/review/review_fork.cpp", "the skill review runs with the skill tool alone"},
        {"server/agents/learned_skill_replay.cpp", "a learned skill is replayed through the skill tool"},
        {"server/workflows/lesson_review.cpp", "a workflow's lesson review saves skills through the skill tool"},
        {"server/runs/run_registry.cpp", "the names of tool origins (skill, mcp), not tools"},
        {"qapp/apps/tool_runtime.cpp", "an app manifest's type \"agent\", not a tool"},
        {"workflow/instructions.cpp", "an activity always keeps the message tool, to report"},
        {"workflow/activity_runner.cpp", "the browser guide joins an activity's prompt when the web tool is offered"},
        {"workflow/graph_executor.cpp", "the browser guide joins a step's prompt when the web tool is offered"},
    };
    return allowed;
}

TEST(ToolNames, NoCodeOutsideTheToolsNamesATool) {
    const auto names = builtin_tool_names();
    ASSERT_GT(names.size(), 10u);
    const auto& allowed = allowed_tool_names();
    std::set<std::string> used_allowances;
    for (const auto& entry : fs::recursive_directory_iterator(source_root())) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string rel = entry.path().lexically_relative(source_root()).generic_string();
        // A tool's own folder names its tool.
        if (rel.starts_with("tools/") && rel.find('/', 6) != std::string::npos) continue;
        const auto uses = tool_name_uses(read_text(entry.path()), names);
        if (uses.empty()) continue;
        if (allowed.contains(rel)) {
            used_allowances.insert(rel);
            continue;
        }
        for (const auto& use : uses) ADD_FAILURE() << rel << " names a tool: " << use;
    }
    for (const auto& [file, reason] : allowed) {
        EXPECT_TRUE(used_allowances.contains(file))
            << file << " is allowed to name a tool but names none (" << reason << "): drop it from the list";
    }
}

TEST(ToolNames, AToolNameCountsWhereItIsUsedAsOne) {
    const std::set<std::string> names = {"os", "web", "agent"};
    struct Case {
        const char* code;
        bool counts;
    };
    const Case cases[] = {
        {"if (call.name == \"os\") {}", true},
        {"if (\"web\" != tool_name) {}", true},
        {"request.requested_tools.push_back(\"web\");", true},
        {"if (type == \"agent\") {}", false},
        {"out[\"os\"] = info.os;", false},
        {"if (name == \"shell\") {}", false},
        {"// if (call.name == \"os\") {}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!tool_name_uses(c.code, names).empty(), c.counts) << c.code;
}

TEST(ToolNames, FindsANameInALiteralButNotInAComment) {
    const auto found = string_literals("if (call.name == \"os\") {}  // the \"skill\" tool\nf(\"a\\\"b\");");
    EXPECT_EQ(found, (std::vector<std::string>{"os", "a\\\"b"}));
}

}  // namespace
