/*
 * Turns a chat frame into a run request: it reads the fields with their defaults, acknowledges the
 * frame, refuses a blank prompt, settles the session key and starts the run. The events sent here
 * carry the session id as the frame gave it, not the key worked out for an agent.
 */
#include "server/chat_dispatch.h"

#include <string>

#include "agent/text_util.h"
#include "core/log.h"
#include "server/app_state.h"
#include "server/chat_run.h"
#include "server/event_hub.h"

namespace orvo::server {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

// A member of the wrong type counts as missing. An empty string does not, so an empty "channel"
// stays empty and does not become "web".
std::string text_member(const json& data, const char* name, std::string fallback) {
    auto it = data.find(name);
    if (it != data.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

}  // namespace

void dispatch_chat(const AppState& state, const json& frame) {
    static const json empty = json::object();
    auto it = frame.find("data");
    const json& data = it != frame.end() && it->is_object() ? *it : empty;

    auto prompt = text_member(data, "prompt", "");
    auto session_id = text_member(data, "session_id", "default");
    auto system = text_member(data, "system", "");
    auto user_id = text_member(data, "user_id", "");
    auto channel = text_member(data, "channel", "web");
    auto agent_id = text_member(data, "agent_id", "");
    auto scope = text_member(data, "scope", "");
    std::optional<std::string> context;
    if (auto c = data.find("context"); c != data.end() && !c->is_null()) {
        // Text is taken as it is; other JSON is written out, so {"tab":1} becomes "App context:
        // {"tab":1}".
        context = c->is_string() ? c->get<std::string>() : "App context: " + c->dump();
    }

    // Sent before the prompt is checked, so a blank prompt gets this event and then the error.
    if (state.hub) state.hub->broadcast_event("chat_ack", json{{"session_id", session_id}, {"status", "accepted"}});

    if (agent::trim_unicode(prompt).empty()) {
        if (state.hub) state.hub->broadcast_event("chat_error", json{{"error", "empty prompt"}, {"session_id", session_id}});
        return;
    }

    // An agent's own session: a thread of that agent keeps its key, anything
    // else goes to the agent's session for the channel.
    std::string session_key = session_id;
    if (!agent_id.empty()) {
        const auto own = "agent:" + agent_id + ":";
        // For agent "a1" on "web", session "default" becomes "agent:a1:web", while "agent:a1:t7"
        // is kept. With an empty channel the key is "agent:a1".
        if (!session_id.starts_with(own)) session_key = channel.empty() ? "agent:" + agent_id : own + channel;
    }
    // The prompt itself is never logged: it may carry credentials.
    log().info("chat dispatched", {{"session", session_key}, {"prompt_bytes", prompt.size()}});

    ChatRunRequest req;
    // The moves start only after the log line has read the key and the prompt's size.
    req.session_key = std::move(session_key);
    req.prompt = std::move(prompt);
    req.system = std::move(system);
    req.user_id = std::move(user_id);
    req.channel = std::move(channel);
    req.agent_id = std::move(agent_id);
    req.lane = "main";
    req.context = std::move(context);
    // An empty scope leaves the request's own default in place.
    if (!scope.empty()) req.scope = std::move(scope);
    req.origin = tools::Origin::User;
    start_chat_run(state, std::move(req));
}

}  // namespace orvo::server
