#include "agent/tool_call_keys.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

// The member as text when it is a JSON string.
std::optional<std::string> text_member(const json& input, const char* name) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(name);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The resource an `os` input names, else the one its action implies for
// inputs written without a resource.
std::optional<std::string> read_kind(const json& input, std::string_view action) {
    if (auto r = text_member(input, "resource")) return r;
    for (std::string_view a : {"read", "edit", "glob", "grep", "write"})
        if (action == a) return "file";
    for (std::string_view a : {"exec", "poll", "log", "shell"})
        if (action == a) return "shell";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> shell_read_target(std::string_view command) {
    auto text = core::trim_unicode(command);
    if (text.find('|') != std::string_view::npos || text.find('>') != std::string_view::npos ||
        text.find("&&") != std::string_view::npos)
        return std::nullopt;
    auto words = core::split_unicode_whitespace(text);
    if (words.size() < 2) return std::nullopt;
    auto program = words[0];
    if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
    static constexpr std::array<std::string_view, 8> kViewers = {"cat",  "bat",  "head", "tail",
                                                                 "less", "more", "nl",   "jq"};
    bool viewer = false;
    for (auto v : kViewers) viewer = viewer || program == v;
    if (!viewer) return std::nullopt;
    for (std::size_t i = words.size() - 1; i >= 1; --i) {
        auto w = words[i];
        if (w.starts_with('-') || w.starts_with('\'') || w == ".") continue;
        auto quote = [](char c) { return c == '\'' || c == '"'; };
        while (!w.empty() && quote(w.front())) w.remove_prefix(1);
        while (!w.empty() && quote(w.back())) w.remove_suffix(1);
        if (w.empty()) return std::nullopt;
        return std::string(w);
    }
    return std::nullopt;
}

std::optional<std::string> read_path_of_call(const ai::ToolCall& call) {
    const json& input = *call.input;
    if (call.name != "os" || !input.is_object()) return std::nullopt;
    auto action = text_member(input, "action");
    if (!action) return std::nullopt;
    auto kind = read_kind(input, *action);
    if (kind == "file") return *action == "read" ? text_member(input, "path") : std::nullopt;
    if (kind == "shell") {
        auto command = text_member(input, "command");
        return command ? shell_read_target(*command) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> shell_command_of_call(const ai::ToolCall& call) {
    const json& input = *call.input;
    if (call.name != "os" || !input.is_object()) return std::nullopt;
    const bool shell = text_member(input, "resource") == "shell";
    // A session write hands its data to a running shell: asked about as a command.
    if (shell && text_member(input, "action") == "write") return text_member(input, "data");
    if (shell || text_member(input, "action") == "exec") return text_member(input, "command");
    return std::nullopt;
}

void count_unproductive_call(std::unordered_map<std::string, std::uint32_t>& counts, const ai::ToolCall& call,
                             bool failed, bool repeated) {
    if (!repeated && !(failed && !read_path_of_call(call))) return;
    auto signature = call.name + ":" + text_member(*call.input, "action").value_or("");
    ++counts[signature];
}

std::optional<std::string> reference_doc_key(std::string_view tool, const nlohmann::json& input) {
    auto action = text_member(input, "action");
    if (!action) return std::nullopt;
    auto one_of = [&](std::initializer_list<std::string_view> names) {
        for (auto n : names)
            if (*action == n) return true;
        return false;
    };
    if (tool == "mcp" && one_of({"help", "list", "schema"}))
        return "mcp:" + text_member(input, "server").value_or("unknown") + ":" + *action;
    if (tool == "plugin" && one_of({"help", "schema", "services"})) {
        auto name = text_member(input, "resource");
        if (!name || name->empty()) name = text_member(input, "name");
        return "plugin:" + name.value_or("unknown") + ":" + *action;
    }
    if (tool == "skill" && one_of({"help", "list", "docs"}))
        return "skill:" + text_member(input, "name").value_or("unknown");
    return std::nullopt;
}

}  // namespace orvo::agent
