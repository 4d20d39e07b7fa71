// The run loop's generic tool pass, its approval gate and its call keys
// never name a tool: a tool's own rules are on the tool (tools/call_rules.h).
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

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

TEST(ToolNames, FindsANameInALiteralButNotInAComment) {
    const auto found = string_literals("if (call.name == \"os\") {}  // the \"skill\" tool\nf(\"a\\\"b\");");
    EXPECT_EQ(found, (std::vector<std::string>{"os", "a\\\"b"}));
}

}  // namespace
