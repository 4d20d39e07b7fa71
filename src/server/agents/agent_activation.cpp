/*
 * Passes an agent to agent::activate_agent together with a callback that does the follow-up work
 * on this machine. The callback restarts the worker, re-emits the account events, tells the app
 * lifecycle, updates the Kinn and broadcasts to clients, in that order. Each optional part is
 * checked before use, so a missing one skips its own step and the others still run.
 */
#include "server/agents/agent_activation.h"

#include <nlohmann/json.hpp>

#include "agent/agent_worker/agent_workers.h"
#include "core/log.h"
#include "db/artifact_queries.h"
#include "server/apps/app_lifecycle.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::agents::activation");
    return l;
}

// The agent's connected plugin accounts told again to the workflows, one
// "account.connected" each, in the store's order.
void announce_accounts(const AgentActivationParts& parts, const std::string& id) {
    // Returns nothing to the caller: a listing that fails is logged and the rest of the activation
    // goes on. For an agent with id "a1" each event has the origin "activate:agent:a1", and an
    // agent without accounts emits none.
    if (!parts.tool_events || !parts.store) return;
    auto profiles = db::list_agent_plugin_account_profiles(*parts.store, id);
    if (!profiles) {
        log().warn("failed to list account profiles for lifecycle re-emit",
                   {{"agent", id}, {"error", profiles.error().to_string()}});
        return;
    }
    for (const auto& p : *profiles) {
        tools::emit_tool_event(*parts.tool_events, tools::ToolEvent{.source = "account.connected",
                                                                    .origin = "activate:agent:" + id,
                                                                    .payload = json{{"account_label", p.account_label},
                                                                                    {"agent_id", p.agent_id},
                                                                                    {"config_dir", p.config_dir},
                                                                                    {"plugin", p.plugin_slug}},
                                                                    .timestamp = tools::tool_event_now()});
    }
}

}  // namespace

types::Result<agent::ActivatedAgent> AgentActivation::activate(const std::string& id,
                                                               agent::ActivationMode mode) const {
    // Checked first because the store is dereferenced below, and an empty pointer there would be
    // undefined behaviour.
    if (!parts_.store) return std::unexpected(types::CoreError::database("no database"));
    // Captures this, so it may only run while this object is alive. It works from the activated
    // agent it is handed, not from the id argument.
    auto follow = [this](const agent::ActivatedAgent& a) {
        if (parts_.workers) parts_.workers->restart(a.id);
        announce_accounts(parts_, a.id);
        if (parts_.apps && a.is_app) parts_.apps->agent_activated(a.id);
        // The Kinn only ever sees agents the user exposed.
        show_in_kinn(parts_.kinn, a.id);
        if (parts_.hub)
            parts_.hub->broadcast_event("agent_activated", json(wire::answers::AgentActivatedFrameData{
                                                               .agent_id = a.id, .is_app = a.is_app, .name = a.name}));
    };
    return agent::activate_agent(*parts_.store, parts_.active.get(), id, mode, follow);
}

}  // namespace orvo::server
