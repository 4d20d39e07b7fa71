#pragma once
// The tool policy the server builds once at start-up and hands to the tool
// registry: the read-only shell commands and, per run origin, the tools
// (or tool:resource pairs) such runs may not call.
//
//   auto policy = std::make_shared<const ToolPolicy>(default_tool_policy());
//   auto registry = ToolRegistry::create(make_origin_policy(policy));
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tools/registry.h"
#include "tools/tool_context.h"

namespace orvo::tools {

struct ToolPolicy {
    std::set<std::string, std::less<>> safe_commands;
    // A key is a tool name, or the tool name and the call's resource joined
    // by one colon ("os:shell").
    std::map<Origin, std::set<std::string, std::less<>>> origin_denied;
    // Origins that speak for someone other than the owner: their runs write
    // only inside their conversation's work folder, and never in a standing
    // place (tools/os/standing_places.h).
    std::set<Origin> confined_writes;
    bool safe_commands_enabled = true;
    bool origin_checks_enabled = true;
};

// The 26 read-only commands; "os:shell" denied to Comm, App, Skill and Mcp;
// desktop control, the browser and the agent registry denied to Comm, App
// and Skill, whose writes are confined.
ToolPolicy default_tool_policy();

bool tool_denied_for_origin(const ToolPolicy& policy, Origin origin, std::string_view tool,
                            std::optional<std::string_view> resource);

// Why a call of `tool` in the run of `ctx` may not write `path`, as the
// text the model reads; nothing when the origin's writes are not confined
// or `path` lies in the conversation's work folder and is no standing place.
std::optional<std::string> write_refused_for_origin(const ToolPolicy& policy, const ToolContext& ctx,
                                                    std::string_view tool, std::string_view path);

// The registry's origin check over a policy.
std::shared_ptr<const OriginPolicy> make_origin_policy(std::shared_ptr<const ToolPolicy> policy);

}  // namespace orvo::tools
