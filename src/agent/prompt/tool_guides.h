#pragma once
// Tool guides for sub-agents: a sub-agent starts knowing only what its
// spawner hands it, so the names of the tools it gets bring their guides,
// stored as one meta message ahead of its first user message.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent::prompt {

namespace guides {
extern const std::string_view vm, execute, mcp, publisher, emit, skill, plugin, os, message, web, kinn, agent, work,
    event;
extern const std::string_view organizer, spotlight, settings, keychain, music, app, desktop;
}  // namespace guides

// The guide of a tool ("system" has the os guide); exact, case-sensitive.
std::optional<std::string_view> strap_tool_docs(std::string_view name);
// The guide of an os resource group ("organizer", "desktop", ...).
std::optional<std::string_view> os_resource_docs(std::string_view name);

// The pre-load message for a list of tool names: "[Loading tool
// documentation for: a, b]\n\n" and the guides found (tool guide first,
// else resource guide) joined with "\n\n---\n\n"; none when no name has one.
std::optional<std::string> tool_docs_preload(const std::vector<std::string>& names);

// The metadata of that message: {"isMeta":true,"toolPreload":true}.
inline constexpr std::string_view tool_docs_preload_metadata = R"({"isMeta":true,"toolPreload":true})";

}  // namespace orvo::agent::prompt
