#include "server/socket/socket_bundle.h"

#include "server/app_state.h"
#include "server/chat/chat_dispatch.h"
#include "server/chat/session_compact.h"

namespace orvo::server {

SocketBundle socket_bundle(std::shared_ptr<const AppState> state) {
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
    bundle.compact = [state](std::string session_key) { start_compact_session_task(*state, std::move(session_key)); };
    return bundle;
}

}  // namespace orvo::server
