/*
 * Builds the bundle from the application state by copying its shared pointers and wrapping the
 * chat and surface entry points in functions, so that frame handlers can work without AppState.
 * The chat, rewrite and compact functions hold the state itself and keep it alive as long as any
 * copy of them exists. The surface functions hold just the parts they need and are set only when
 * the state has surfaces, so callers must test them first.
 */
#include "server/socket/socket_bundle.h"

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "server/a2ui/a2ui_actions.h"
#include "server/a2ui/a2ui_manager.h"
#include "server/app_state.h"
#include "server/chat/chat_dispatch.h"
#include "server/chat/chat_run.h"
#include "server/chat/session_compact.h"
#include "server/state_parts.h"

namespace orvo::server {

SocketBundle socket_bundle(std::shared_ptr<const AppState> state) {
    // The values go to the first eight fields by position, so their order must follow the
    // declaration. `state` is dereferenced untested and must not be null.
    SocketBundle bundle{state->hub,
                        state->run_registry,
                        state->store,
                        state->sessions,
                        state->pending_approvals,
                        state->pending_answers,
                        state->plan_approvals,
                        state->presence};
    bundle.chat = [state](const nlohmann::json& frame) { dispatch_chat(*state, frame, ChatSource::interface); };
    bundle.rewrite = [state](const nlohmann::json& frame) { dispatch_rewrite(*state, frame); };
    bundle.compact = [state](std::string session_key) {
        start_compact_session_task(compact_parts(*state), std::move(session_key));
    };
    if (state->a2ui) {
        bundle.a2ui_close = [surfaces = state->a2ui](std::string surface_id) {
            // The task may outlive this call, so it owns the id and a share of the surfaces.
            core::spawn([surfaces, id = std::move(surface_id)] { a2ui::handle_a2ui_close(*surfaces, id); },
                        "a2ui close");
        };
        a2ui::A2uiActionParts parts{state->a2ui, state->store, state->mcp_bridge,
                                    [starter = run_starter(*state)](ChatRunRequest req) { starter.start(std::move(req)); }};
        bundle.a2ui_action = [parts = std::move(parts)](std::string agent_id, std::string surface_id, std::string name,
                                                        std::string component, nlohmann::json context) {
            a2ui::A2uiAction action{a2ui::A2uiActionSource::web, std::move(agent_id), std::move(surface_id),
                                    std::move(name), std::move(component), std::move(context)};
            // The function can be called many times, so each task gets a copy of `parts`, while
            // the action, made for this call, is moved.
            core::spawn([parts, action = std::move(action)] { a2ui::handle_a2ui_action(parts, action); }, "a2ui action");
        };
    }
    return bundle;
}

}  // namespace orvo::server
