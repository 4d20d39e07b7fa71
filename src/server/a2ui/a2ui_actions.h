#pragma once
// What a client's "a2ui_close" and "a2ui_action" frames do: a close deletes
// the surface; an action whose context says how ("update_data", "mcp_call")
// is carried out here without the model, any other becomes a prompt to the
// surface's agent on the "events" lane, guarded so that the same action of
// one surface starts no second run while its run is queued or running.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::db {
class Store;
}
namespace orvo::mcp {
class McpBridge;
}

namespace orvo::server {

struct ChatRunRequest;

namespace a2ui {

class A2uiSurfaceManager;

struct A2uiActionParts {
    std::shared_ptr<A2uiSurfaceManager> surfaces;
    std::shared_ptr<db::Store> store;        // the agent's configuration for its run
    std::shared_ptr<mcp::McpBridge> mcp;     // "mcp_call" actions (none: they fail)
    // Returns once the run is queued; the request's `held_until_end` is let
    // go when the run has ended (or is dropped).
    std::function<void(ChatRunRequest)> start_run;
};

// The action record a context names; a member of the wrong kind is absent.
struct A2uiActionSpec {
    std::string type = "agent";  // "type", else "actionType"
    std::optional<std::string> server;
    std::optional<std::string> tool;
    core::OptionalJson args;
    std::optional<std::string> update_path;
    std::optional<std::string> path;
    core::OptionalJson value;
    core::OptionalJson params;
};
A2uiActionSpec read_action_spec(const nlohmann::json& context);

// Where the action came from: the interface's workspace or an app's.
enum class A2uiActionSource : std::uint8_t { web, app };

struct A2uiAction {
    A2uiActionSource source = A2uiActionSource::web;
    std::string agent_id;
    std::string surface_id;
    std::string name;       // "unknown" when the frame names none
    std::string component;  // the source component id, may be empty
    core::JsonValue context;  // null when none
};

// "[Workspace interaction] The user clicked …" (no context: null or {}) or
// "… triggered … Context: {compact JSON}"; an app's action says
// "[App interaction]" and "the app workspace".
std::string workspace_prompt(const A2uiAction& action);

// Carries out an "update_data" or "mcp_call" action; false for any other.
bool dispatch_a2ui_action(const A2uiActionParts& parts, const A2uiAction& action);

// The whole action: the dispatch, else the guarded run of the agent on
// session "agent:{agent}:web" (":app" for an app; "web" or "app" without an
// agent), lane "events". The same action of the surface is skipped until
// that run has ended; "complete" is sent then.
void handle_a2ui_action(const A2uiActionParts& parts, const A2uiAction& action);

// Deletes the surface; a failure is logged.
void handle_a2ui_close(A2uiSurfaceManager& surfaces, const std::string& surface_id);

}  // namespace a2ui
}  // namespace orvo::server
