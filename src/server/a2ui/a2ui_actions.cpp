/*
 * Handles the actions and close requests that clients send for a surface. An action is first read
 * into a spec from its context; data updates and MCP tool calls are carried out here directly, and
 * the rest become a prompt for an agent run. Such a run starts only if the surface manager accepts
 * the action as not yet in progress, and a hold inside the request reports its end. Errors are
 * logged, and a failed tool call can also be written to the surface's data, but none is returned
 * to the caller.
 */
#include "server/a2ui/a2ui_actions.h"

#include <nlohmann/json.hpp>

#include "agent/definitions/entity_config.h"
#include "core/log.h"
#include "mcp/bridge.h"
#include "server/a2ui/a2ui_manager.h"
#include "server/a2ui/a2ui_messages.h"
#include "server/chat/chat_run.h"

namespace orvo::server::a2ui {

using nlohmann::json;

namespace {

const core::Logger& actions_log() {
    static const core::Logger l("orvo_server::a2ui_actions");
    return l;
}

// Takes the entries about an action or a close as a whole; actions_log takes those about carrying
// out a data update or tool call.
const core::Logger& ws_log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

// A member of another kind, null included, gives the same result as a missing one.
std::optional<std::string> text_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

core::OptionalJson any_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return *it;
}

void mcp_call(const A2uiActionParts& parts, const std::string& surface_id, const A2uiActionSpec& spec) {
    if (!spec.server) {
        actions_log().warn("mcp_call action missing 'server' field");
        return;
    }
    if (!spec.tool) {
        actions_log().warn("mcp_call action missing 'tool' field");
        return;
    }
    json args = spec.args ? *spec.args : json::object();
    actions_log().debug("dispatching mcp_call action", {{"server", *spec.server}, {"tool", *spec.tool}});
    // The server is named by its key; the bridge calls it by its integration.
    std::optional<std::string> integration = parts.mcp ? parts.mcp->find_by_server(*spec.server) : std::nullopt;
    // Starts out as the error, so a missing bridge and an unknown server both reach the failure
    // branch below without a case of their own.
    std::expected<std::string, std::string> result = std::unexpected("not found: session " + *spec.server);
    if (integration) {
        auto r = parts.mcp->call_tool(*integration, *spec.tool, args);
        if (r) {
            result = r->text;
        } else {
            result = std::unexpected(r.error().to_string());
        }
    }
    if (!result) {
        actions_log().warn("mcp_call action failed",
                           {{"error", result.error()}, {"server", *spec.server}, {"tool", *spec.tool}});
        // The surface gets {"error": "..."} at the path where the result would have gone, so the
        // failure can be shown there.
        if (spec.update_path)
            (void)parts.surfaces->update_data(surface_id, spec.update_path, json{{"error", result.error()}});
        return;
    }
    // The tool's text is stored as one JSON string and not parsed: a result that reads {"a":1}
    // arrives as text, not as an object.
    if (spec.update_path)
        if (auto u = parts.surfaces->update_data(surface_id, spec.update_path, json(*result)); !u)
            actions_log().warn("mcp_call: failed to update data model", {{"error", u.error()}});
    actions_log().info("mcp_call action completed", {{"server", *spec.server}, {"tool", *spec.tool}});
}

}  // namespace

A2uiActionSpec read_action_spec(const json& context) {
    A2uiActionSpec spec;
    // A context that is not an object keeps the default type "agent", which dispatch leaves to the
    // agent run.
    if (!context.is_object()) return spec;
    if (auto t = context.find("type"); t != context.end()) {
        // A "type" that is present but not a string becomes empty and still hides "actionType". So
        // {"type": 5, "actionType": "update_data"} is not run as an update but goes to the agent.
        spec.type = t->is_string() ? t->get<std::string>() : "";
    } else if (auto a = text_of(context, "actionType")) {
        spec.type = *a;
    }
    spec.server = text_of(context, "server");
    spec.tool = text_of(context, "tool");
    spec.args = any_of(context, "args");
    spec.update_path = text_of(context, "update_path");
    spec.path = text_of(context, "path");
    spec.value = any_of(context, "value");
    spec.params = any_of(context, "params");
    return spec;
}

std::string workspace_prompt(const A2uiAction& action) {
    const bool app = action.source == A2uiActionSource::app;
    const std::string head = app ? "[App interaction] The user " : "[Workspace interaction] The user ";
    const std::string where = app ? ") in the app workspace." : ") in your workspace.";
    const json& ctx = *action.context;
    // For action "save" of component "btn1" with context {}, the web prompt is: [Workspace
    // interaction] The user clicked the "save" button (component: btn1) in your workspace. An
    // empty array does not count as empty here and takes the longer form.
    if (ctx.is_null() || (ctx.is_object() && ctx.empty()))
        return head + "clicked the \"" + action.name + "\" button (component: " + action.component + where;
    return head + "triggered the \"" + action.name + "\" action (component: " + action.component + where +
           " Context: " + dump_compact(ctx);
}

// True means the type was recognized, not that the work succeeded, so a failed update or tool call
// does not turn into an agent run. `parts.surfaces` must be set, as it is used here without a
// check.
bool dispatch_a2ui_action(const A2uiActionParts& parts, const A2uiAction& action) {
    A2uiActionSpec spec = read_action_spec(*action.context);
    if (spec.type == "mcp_call") {
        mcp_call(parts, action.surface_id, spec);
        return true;
    }
    if (spec.type != "update_data") return false;
    // "value" wins over "params"; with neither, null is written.
    json value = spec.value ? *spec.value : spec.params ? *spec.params : json();
    if (auto r = parts.surfaces->update_data(action.surface_id, spec.path, std::move(value)); !r)
        actions_log().warn("update_data action failed", {{"error", r.error()}});
    return true;
}

void handle_a2ui_action(const A2uiActionParts& parts, const A2uiAction& action) {
    if (!parts.surfaces) return;
    const std::string channel = action.source == A2uiActionSource::app ? "app" : "web";
    const std::string log_head = action.source == A2uiActionSource::app ? "app a2ui_action" : "a2ui_action";
    if (dispatch_a2ui_action(parts, action)) {
        ws_log().debug(log_head + " handled deterministically", {{"action", action.name}});
        return;
    }
    // From here on the action is marked as in progress, and only the hold built below ends it.
    // Code added in between must not return early without calling finish_action.
    if (!parts.surfaces->begin_action(action.surface_id, action.name)) {
        ws_log().debug(log_head + " already in progress, skipping",
                       {{"action", action.name}, {"surface", action.surface_id}});
        return;
    }
    ChatRunRequest req;
    // Agent "a1" acting from an app gets the session "agent:a1:app"; without an agent the key is
    // just "app".
    req.session_key = action.agent_id.empty() ? channel : "agent:" + action.agent_id + ":" + channel;
    req.prompt = workspace_prompt(action);
    req.channel = channel;
    req.agent_id = action.agent_id;
    req.lane = "events";
    // The action stays in progress until the run it started has ended (or
    // was never started): the request carries the hold that ends it.
    req.held_until_end = std::shared_ptr<void>(
        nullptr, [surfaces = std::weak_ptr<A2uiSurfaceManager>(parts.surfaces), surface_id = action.surface_id,
                  name = action.name](void*) {
            // Runs when the last copy of the hold is dropped, since a shared_ptr calls its deleter
            // even for a null pointer. The weak pointer keeps a long run from keeping the manager
            // alive, and the ids are copied because `action` may be gone by then.
            if (auto s = surfaces.lock()) s->finish_action(surface_id, name);
        });
    if (parts.store) req.entity_config = agent::resolve_entity_config(*parts.store, "agent", action.agent_id);
    // Without a start_run the request is destroyed on return, which releases the hold and ends the
    // action at once.
    if (parts.start_run) parts.start_run(std::move(req));
}

void handle_a2ui_close(A2uiSurfaceManager& surfaces, const std::string& surface_id) {
    if (auto r = surfaces.delete_surface(surface_id); !r)
        ws_log().warn("failed to delete a2ui surface on close", {{"error", r.error()}});
}

}  // namespace orvo::server::a2ui
