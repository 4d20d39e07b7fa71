/*
 * Checks three lookups on tool names against tables of exact results. legacy_tool_alias turns an
 * older name into a current tool with preset arguments, mcp_flat_name_tool cuts the tool part out
 * of a flat MCP name, and unknown_tool_hint writes the advice for a name that is not a tool. The
 * lookups do not cover the same names: "write" and "file" have a hint but no alias.
 */
#include <gtest/gtest.h>

#include "tools/aliases.h"

using namespace orvo::tools;

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// Letter case is ignored, but the spelling has to be one that is listed: "read_file" and
// "FileRead" are found while "readfile" is not.
TEST(LegacyToolAlias, TableOfNames) {
    struct Case {
        const char* name;
        std::optional<ToolAlias> expect;
    };
    // Several older names lead to the same arguments, so the two common sets are written once:
    // five rows share file_read and three share shell.
    const Members file_read{{"resource", "file"}, {"action", "read"}};
    const Members shell{{"resource", "shell"}, {"action", "exec"}};
    // A nullopt row means that the name is not rewritten. That holds for "os", which is already a
    // current tool, for the empty name, and for near misses such as "exec2", since a listed name
    // must match as a whole and not just at its start.
    const std::vector<Case> cases = {
        {"read", ToolAlias{"os", file_read}},
        {"Read", ToolAlias{"os", file_read}},
        {"READ", ToolAlias{"os", file_read}},
        {"read_file", ToolAlias{"os", file_read}},
        {"FileRead", ToolAlias{"os", file_read}},
        {"readfile", std::nullopt},
        {"edit_file", ToolAlias{"os", {{"resource", "file"}, {"action", "edit"}}}},
        {"GrepTool", ToolAlias{"os", {{"resource", "file"}, {"action", "grep"}}}},
        {"file_glob", ToolAlias{"os", {{"resource", "file"}, {"action", "glob"}}}},
        {"write_file", ToolAlias{"os", {{"resource", "file"}, {"action", "write"}}}},
        {"write", std::nullopt},
        {"file", std::nullopt},
        {"bash", ToolAlias{"os", shell}},
        {"run_command", ToolAlias{"os", shell}},
        {"exec", ToolAlias{"os", shell}},
        {"exec2", std::nullopt},
        {"WebFetchTool", ToolAlias{"web", {{"action", "fetch"}}}},
        {"fetch_url", ToolAlias{"web", {{"action", "fetch"}}}},
        {"web_search", ToolAlias{"web", {{"action", "search"}}}},
        {"search", ToolAlias{"web", {{"action", "search"}}}},
        {"os", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(legacy_tool_alias(c.name), c.expect) << c.name;
}

// Lower-casing works on code points, not on ASCII bytes alone, so the three-byte Kelvin sign plus
// "eychain" gets the keychain hint. The string literals are split because a hex escape takes in
// every hex digit that follows: the e of "eychain" and the D of "DIT" would otherwise become part
// of it.
TEST(LegacyToolAlias, NamesAreLowerCasedByUnicodeRules) {
    // The Kelvin sign lower-cases to an ASCII k.
    EXPECT_EQ(unknown_tool_hint("\xE2\x84\xAA" "eychain"), unknown_tool_hint("keychain"));
    // É lower-cases to é, which is not e: no accent is stripped, so the word stays different from
    // "edit".
    EXPECT_EQ(legacy_tool_alias("\xC3\x89" "DIT"), std::nullopt);  // "Édit"
}

// The result is what follows the first double underscore after the server name, so
// "mcp__srv__a__b" gives "a__b" and later separators stay in the tool name. An empty server name
// is accepted: "mcp____t" gives "t". A name comes back unchanged if that separator is missing, or
// if it does not begin with a lower-case "mcp__".
TEST(McpFlatNameTool, Cases) {
    struct Case {
        const char* name;
        const char* expect;
    };
    const Case cases[] = {
        {"mcp__github__create_issue", "create_issue"},
        {"mcp__srv__a__b", "a__b"},
        {"mcp__srv", "mcp__srv"},
        {"mcp__", "mcp__"},
        {"mcp____t", "t"},
        {"MCP__srv__t", "MCP__srv__t"},
        {"os", "os"},
        {"xmcp__a__b", "xmcp__a__b"},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp_flat_name_tool(c.name), c.expect) << c.name;
}

// Listed names match in any letter case, but the "mcp__" prefix is exact, so "MCP__srv__tool" gets
// the general text. That text repeats the name as it was given, not lower-cased. A bare "mcp__" is
// enough for the MCP hint, although mcp_flat_name_tool finds no tool in it.
TEST(UnknownToolHint, TableOfHints) {
    struct Case {
        const char* name;
        const char* expect;
    };
    // The texts are compared in full, so a change of wording in a hint has to be made here as
    // well. Names that share a hint, such as "gmail" and "google-workspace", each have their own
    // row.
    const Case cases[] = {
        {"bot", "INSTEAD USE: agent(resource: \"memory\", action: \"recall\", ...) — bot is now agent"},
        {"App", "INSTEAD USE: os(resource: \"app\", action: \"launch\", app: \"...\") — app is now under os"},
        {"gmail",
         "INSTEAD USE: plugin(resource: \"gws\", command: \"gmail +triage --max 5\") — use the plugin tool with the "
         "plugin slug as resource"},
        {"google-workspace",
         "INSTEAD USE: plugin(resource: \"gws\", command: \"gmail +triage --max 5\") — use the plugin tool with the "
         "plugin slug as resource"},
        {"file", "INSTEAD USE: os(resource: \"file\", action: \"read\", path: \"/path/to/file\")"},
        {"READ", "INSTEAD USE: os(resource: \"file\", action: \"read\", path: \"/path/to/file\")"},
        {"edit",
         "INSTEAD USE: os(resource: \"file\", action: \"edit\", path: \"/path\", old_string: \"...\", new_string: "
         "\"...\")"},
        {"grep", "INSTEAD USE: os(resource: \"file\", action: \"grep\", pattern: \"...\", path: \"/dir\")"},
        {"glob", "INSTEAD USE: os(resource: \"file\", action: \"glob\", pattern: \"**/*.go\")"},
        {"shell", "INSTEAD USE: os(resource: \"shell\", action: \"exec\", command: \"...\")"},
        {"write", "INSTEAD USE: os(resource: \"file\", action: \"write\", path: \"/path\", content: \"...\")"},
        {"package",
         "INSTEAD USE: skill(action: \"catalog\") to see available skills, skill(action: \"install\", code: "
         "\"SKILL-XXXX-XXXX\") to install"},
        {"music", "INSTEAD USE: os(resource: \"music\", action: \"play\") — music is now under os"},
        {"system",
         "INSTEAD USE: os(resource: \"file\", action: \"read\", ...) or os(resource: \"shell\", action: \"exec\", "
         "...) — system is now os"},
        {"desktop",
         "INSTEAD USE: os(resource: \"window\", action: \"list\") or os(resource: \"capture\", action: "
         "\"screenshot\") — desktop is now under os"},
        {"settings", "INSTEAD USE: os(resource: \"settings\", action: \"volume\", value: 50) — settings is now under os"},
        {"keychain",
         "INSTEAD USE: os(resource: \"keychain\", action: \"get\", service: \"...\") — keychain is now under os"},
        {"spotlight",
         "INSTEAD USE: os(resource: \"search\", action: \"search\", query: \"...\") — spotlight is now under os"},
        {"organizer",
         "INSTEAD USE: os(resource: \"mail\", action: \"unread\") or os(resource: \"calendar\", action: \"today\") — "
         "organizer is now under os"},
        {"work_flow",
         "INSTEAD USE: work(action: \"list\") to see workflows, work(resource: \"name\", action: \"run\") to run"},
        {"WebFetch", "INSTEAD USE: web(action: \"fetch\", url: \"https://...\")"},
        {"web_search", "INSTEAD USE: web(action: \"search\", query: \"your search query\")"},
        {"mcp__srv__tool",
         "INSTEAD USE: mcp(server: \"<server>\", resource: \"<tool>\", action: \"<action>\") — call MCP tools via the "
         "mcp STRAP tool, not by their namespaced name"},
        {"mcp__",
         "INSTEAD USE: mcp(server: \"<server>\", resource: \"<tool>\", action: \"<action>\") — call MCP tools via the "
         "mcp STRAP tool, not by their namespaced name"},
        {"MCP__srv__tool",
         "'MCP__srv__tool' is not a recognized tool. Use skill(action: \"discover\", query: \"MCP__srv__tool\") to find "
         "a skill, or check your available tools with tool_search(query: \"MCP__srv__tool\")."},
        {"ReadFile",
         "'ReadFile' is not a recognized tool. Use skill(action: \"discover\", query: \"ReadFile\") to find a skill, or "
         "check your available tools with tool_search(query: \"ReadFile\")."},
        {"exec2",
         "'exec2' is not a recognized tool. Use skill(action: \"discover\", query: \"exec2\") to find a skill, or "
         "check your available tools with tool_search(query: \"exec2\")."},
    };
    for (const auto& c : cases) EXPECT_EQ(unknown_tool_hint(c.name), c.expect) << c.name;
}

}  // namespace
