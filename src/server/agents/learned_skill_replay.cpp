/*
 * Runs an approved skill write through the `skill` tool and reports how it went. The order
 * matters: the handles are checked, then the skill is compared with its staged state, and only
 * then is a context built and the tool started on a thread of its own, whose result is awaited up
 * to the limit.
 */
#include "server/agents/learned_skill_replay.h"

#include <cstdint>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/definitions/entity_config.h"
#include "db/task_queries.h"
#include "tools/registry.h"
#include "tools/skills/loader.h"
#include "tools/skills/skill.h"
#include "tools/tool_context.h"

namespace orvo::server {

using nlohmann::json;

namespace {

// A create conflicts as soon as the agent can see a skill of that name. Other actions conflict
// when the skill is gone, has no source path, or its content hash no longer equals the one
// recorded at staging.
bool changed_since_staged(const tools::SkillLoader& skills, const db::PendingWrite& w) {
    const auto now = skills.get(w.target, w.agent_id);
    if (w.action == "create") return now.has_value();
    return !now || !now->source_path || tools::skill_content_hash(*now->source_path) != w.target_hash;
}

// The store is read only here, before the thread starts, so the context handed over does not refer
// to the `store` argument itself.
tools::ToolContext replay_context(const db::Store& store, const db::PendingWrite& w) {
    tools::ToolContext ctx = tools::new_tool_context();
    ctx.session_key = "agent:" + w.agent_id + ":learning-approval";
    ctx.agent_id = w.agent_id;
    // The agent's own switches, paths, grants and operation policy; nothing
    // wider than its runs have.
    auto o = agent::entity_run_overrides(agent::resolve_entity_config(store, "agent", w.agent_id));
    ctx.allowed_paths = std::move(o.allowed_paths);
    ctx.permissions = std::move(o.permissions);
    ctx.resource_grants = std::move(o.resource_grants);
    ctx.operation_policies = std::move(o.operation_policy);
    ctx.allowed_tools = std::set<std::string>{"skill"};
    ctx.loaded_skills->names.insert(w.target);
    ctx.stage_learned_writes = false;
    ctx.unattended = true;
    return ctx;
}

}  // namespace

std::expected<ReplayOutcome, std::string> replay_learned_skill_write(const SkillReplayParts& parts,
                                                                     const db::Store& store,
                                                                     const db::PendingWrite& write) {
    if (!parts.tools || !parts.skills) return std::unexpected(std::string("skill replay is not available"));
    if (changed_since_staged(*parts.skills, write)) return ReplayOutcome::conflict;

    json input{{"action", write.action}, {"name", write.target}};
    // A write without content sends no such member, instead of a null.
    if (write.content) input["content"] = *write.content;
    tools::ToolContext ctx = replay_context(store, write);
    // Copied out first because `ctx` is moved into the thread below and cannot be read here
    // afterwards.
    const core::CancellationToken cancel = ctx.cancel;
    // The call runs on its own thread so a tool that hangs cannot hold the
    // request past the limit; it is told to stop and finishes on its own.
    auto done = std::make_shared<std::promise<tools::ToolResult>>();
    auto answer = done->get_future();
    // The thread shares ownership of the registry and the promise, so a result that arrives after
    // the time limit still has somewhere valid to go.
    std::thread([registry = parts.tools, input = std::move(input), ctx = std::move(ctx), done]() mutable {
        done->set_value(tools::execute_tool(*registry, "skill", std::move(input), ctx));
    }).detach();
    if (answer.wait_for(parts.limit) != std::future_status::ready) {
        cancel.cancel();
        return std::unexpected(std::string("timed out"));
    }
    const tools::ToolResult result = answer.get();
    if (result.is_error) return std::unexpected(result.content);
    return ReplayOutcome::applied;
}

}  // namespace orvo::server
