#include "tools/aliases.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "core/text.h"


namespace orvo::tools {
namespace {

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

ToolAlias os_file(std::string action) { return ToolAlias{"os", {{"resource", "file"}, {"action", std::move(action)}}}; }

}  // namespace

std::optional<ToolAlias> legacy_tool_alias(std::string_view name) {
    const std::string n = core::lowercase_unicode(name);
    if (one_of(n, {"read", "fileread", "file_read", "read_file"})) return os_file("read");
    if (one_of(n, {"edit", "fileedit", "file_edit", "edit_file"})) return os_file("edit");
    if (one_of(n, {"grep", "greptool", "grep_tool", "file_grep"})) return os_file("grep");
    if (one_of(n, {"glob", "globtool", "glob_tool", "file_glob"})) return os_file("glob");
    if (one_of(n, {"filewrite", "file_write", "write_file"})) return os_file("write");
    if (one_of(n, {"bash", "exec", "shell", "bashtool", "bash_tool", "run_command"})) {
        return ToolAlias{"os", {{"resource", "shell"}, {"action", "exec"}}};
    }
    if (one_of(n, {"fetch", "webfetch", "web_fetch", "fetch_url", "webfetchtool"})) {
        return ToolAlias{"web", {{"action", "fetch"}}};
    }
    if (one_of(n, {"search", "websearch", "web_search", "websearchtool"})) {
        return ToolAlias{"web", {{"action", "search"}}};
    }
    return std::nullopt;
}

std::string mcp_flat_name_tool(std::string_view name) {
    if (name.size() > 4 && name.starts_with("mcp__")) {
        // Split at "__" into at most three pieces.
        auto first = name.find("__");
        auto second = name.find("__", first + 2);
        if (second != std::string_view::npos) return std::string(name.substr(second + 2));
    }
    return std::string(name);
}

std::string unknown_tool_hint(std::string_view name) {
    const std::string n = core::lowercase_unicode(name);
    if (n == "bot") {
        return "INSTEAD USE: agent(resource: \"memory\", action: \"recall\", ...) — bot is now agent";
    }
    if (n == "app") {
        return "INSTEAD USE: os(resource: \"app\", action: \"launch\", app: \"...\") — app is now under os";
    }
    if (one_of(n, {"gws", "gmail", "gdocs", "gdrive", "gsheets", "gcalendar", "google-workspace"})) {
        return "INSTEAD USE: plugin(resource: \"gws\", command: \"gmail +triage --max 5\") — use the plugin tool with "
               "the plugin slug as resource";
    }
    if (one_of(n, {"read", "file"})) return "INSTEAD USE: os(resource: \"file\", action: \"read\", path: \"/path/to/file\")";
    if (n == "edit") {
        return "INSTEAD USE: os(resource: \"file\", action: \"edit\", path: \"/path\", old_string: \"...\", "
               "new_string: \"...\")";
    }
    if (n == "grep") return "INSTEAD USE: os(resource: \"file\", action: \"grep\", pattern: \"...\", path: \"/dir\")";
    if (n == "glob") return "INSTEAD USE: os(resource: \"file\", action: \"glob\", pattern: \"**/*.go\")";
    if (one_of(n, {"bash", "shell"})) return "INSTEAD USE: os(resource: \"shell\", action: \"exec\", command: \"...\")";
    if (n == "write") {
        return "INSTEAD USE: os(resource: \"file\", action: \"write\", path: \"/path\", content: \"...\")";
    }
    if (one_of(n, {"qapp", "install", "package"})) {
        return "INSTEAD USE: skill(action: \"catalog\") to see available skills, skill(action: \"install\", code: "
               "\"SKILL-XXXX-XXXX\") to install";
    }
    if (n == "music") return "INSTEAD USE: os(resource: \"music\", action: \"play\") — music is now under os";
    if (n == "system") {
        return "INSTEAD USE: os(resource: \"file\", action: \"read\", ...) or os(resource: \"shell\", action: "
               "\"exec\", ...) — system is now os";
    }
    if (n == "desktop") {
        return "INSTEAD USE: os(resource: \"window\", action: \"list\") or os(resource: \"capture\", action: "
               "\"screenshot\") — desktop is now under os";
    }
    if (n == "settings") {
        return "INSTEAD USE: os(resource: \"settings\", action: \"volume\", value: 50) — settings is now under os";
    }
    if (n == "keychain") {
        return "INSTEAD USE: os(resource: \"keychain\", action: \"get\", service: \"...\") — keychain is now under os";
    }
    if (n == "spotlight") {
        return "INSTEAD USE: os(resource: \"search\", action: \"search\", query: \"...\") — spotlight is now under os";
    }
    if (n == "organizer") {
        return "INSTEAD USE: os(resource: \"mail\", action: \"unread\") or os(resource: \"calendar\", action: "
               "\"today\") — organizer is now under os";
    }
    if (one_of(n, {"workflow", "work_flow", "automation"})) {
        return "INSTEAD USE: work(action: \"list\") to see workflows, work(resource: \"name\", action: \"run\") to run";
    }
    if (one_of(n, {"webfetch", "web_fetch"})) return "INSTEAD USE: web(action: \"fetch\", url: \"https://...\")";
    if (one_of(n, {"websearch", "web_search"})) return "INSTEAD USE: web(action: \"search\", query: \"your search query\")";
    if (name.size() >= 5 && name.starts_with("mcp__")) {
        return "INSTEAD USE: mcp(server: \"<server>\", resource: \"<tool>\", action: \"<action>\") — call MCP tools via "
               "the mcp STRAP tool, not by their namespaced name";
    }
    return fmt::format(
        "'{0}' is not a recognized tool. Use skill(action: \"discover\", query: \"{0}\") to find a skill, or check your "
        "available tools with tool_search(query: \"{0}\").",
        name);
}

}  // namespace orvo::tools
