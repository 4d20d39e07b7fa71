#pragma once
// The `skill` tool's writing actions: create, update, delete, unload and the
// enabling branch of load, over the user skills root and each agent's
// learned skills; a staged agent's learned writes wait in the owner's Inbox
// (skill_staging.h) instead of reaching the disk.
//
// Every outcome is a tool result; refusals and failures carry the error
// flag and the run goes on.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

class SkillLoader;
struct ToolContext;

// Puts a client event (type, data) on the hub; empty when there is none.
using SkillEventSink = std::function<void(std::string type, nlohmann::json data)>;

// Nothing, or "Invalid skill name '{}': names cannot contain path
// separators, '.', or '..'".
std::optional<std::string> validate_skill_dir_name(std::string_view name);

// The user skill folder of a name (the loader's user root joined with it).
std::expected<std::filesystem::path, std::string> user_skill_dir(const SkillLoader& loader, std::string_view name);
// The learned skill folder of a name for an agent; the agent id must itself
// be a plain folder name.
std::expected<std::filesystem::path, std::string> learned_skill_dir(const SkillLoader& loader,
                                                                    std::string_view agent_id, std::string_view name);

// The text written for `content`: "\n" pairs become line feeds; content
// that (after leading blanks) starts with "---" is the whole file, other
// content is wrapped in a front matter of `name` and `description`.
std::string prepare_skill_content(std::string_view content, std::string_view name, std::string_view description);

// The two agent ids of a call: the lookup one (context agent, else the
// session key's "agent:{id}:"), the writing one (context agent only).
struct SkillCallAgents {
    std::optional<std::string> lookup;
    std::optional<std::string> writing;
};
SkillCallAgents skill_call_agents(const ToolContext& ctx);

// Whether a `skill` call would change a user skill (the root every agent
// reads): a create without a writing agent; an update or delete that does
// not reach a learned or installed skill; any unload; a load that enables.
bool skill_call_changes_user_skill(const SkillLoader& loader, const nlohmann::json& input,
                                   const SkillCallAgents& agents);

class SkillFileActions {
public:
    SkillFileActions(std::shared_ptr<SkillLoader> loader, std::shared_ptr<db::Store> store, SkillEventSink events);

    ToolResult create(const ToolContext& ctx, const std::string& name, const std::string& content) const;
    ToolResult update(const ToolContext& ctx, const std::string& name, const std::string& content) const;
    ToolResult remove(const ToolContext& ctx, const std::string& name) const;
    ToolResult unload(const ToolContext& ctx, const std::string& name) const;
    // `load` of a name that is missing or disabled.
    ToolResult enable(const ToolContext& ctx, const std::string& name) const;

private:
    // The folder of a found user skill when it lies inside the user root,
    // else the user folder of the name.
    std::expected<std::filesystem::path, std::string> user_folder_for(const std::string& name,
                                                                      const std::optional<std::string>& agent) const;

    std::shared_ptr<SkillLoader> loader_;
    std::shared_ptr<db::Store> store_;
    SkillEventSink events_;
};

}  // namespace orvo::tools
