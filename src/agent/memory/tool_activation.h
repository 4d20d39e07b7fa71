#pragma once
// Which tools a turn may offer: deferred tools the conversation has found
// (through tool_search, or by calling them), and the keyword groups that
// keep non-core tools in the offer. Both are pure over their inputs; the
// turn loop keeps the run's discovered set and sorts what is kept.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessions/session_store.h"
#include "tools/tool.h"

namespace orvo::agent::memory {

// The tools kept in every offer (when registered and not hidden).
inline constexpr std::string_view core_tool_names[] = {"os",    "web",    "mcp",     "agent",      "skill",
                                                       "event", "plugin", "message", "tool_search"};

// The deferred tools the messages activate: each deferred tool an assistant
// turn called, and each deferred name listed under "matches" in a
// tool_search answer. An answer counts when its call id is one of an
// earlier tool_search call, or, its call gone from the history, when its
// content holds both "total_deferred" and "matches". Parts that do not
// parse add nothing.
std::set<std::string> handle_tool_search(const std::vector<ChatMessage>& messages,
                                         const std::set<std::string>& deferred);

struct KeywordActivation {
    std::vector<tools::ToolDefinition> tools;  // kept, in input order
    std::vector<std::string> groups;           // selected, in table order
};

// The groups selected by one of their keywords in the newest five user and
// assistant messages (lower-cased, newest first, joined by one space) or by
// their name among the used names, in table order.
std::vector<std::string> selected_keyword_groups(const std::vector<ChatMessage>& messages,
                                                 const std::vector<std::string>& used_names);

// The selected groups that are tools ("execute" for "please run script x"):
// a deferred one of them is activated like a tool_search match.
std::set<std::string> keyword_tool_names(const std::vector<ChatMessage>& messages,
                                         const std::vector<std::string>& used_names);

// Keeps a tool when it is a core tool, names a selected group that is a
// tool, is one of the used names, begins with "mcp__", is scoped to the
// agent or is an activated deferred tool.
KeywordActivation keyword_tool_activation(std::vector<tools::ToolDefinition> tools,
                                          const std::vector<ChatMessage>& messages,
                                          const std::vector<std::string>& used_names,
                                          const std::set<std::string>& scoped,
                                          const std::set<std::string>& activated = {});

}  // namespace orvo::agent::memory
