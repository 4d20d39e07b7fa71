#include "server/chat/mention_delegation.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_activation.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "server/chat/chat_run.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

// A delegate's run that neither ends nor leaves the run registry within
// this time no longer holds up the mentions after it.
constexpr auto kDelegateWaitLimit = std::chrono::minutes(15);
constexpr auto kDelegatePoll = std::chrono::milliseconds(500);

bool is_mention_char(char32_t cp) {
    if (cp == '-' || cp == '.' || cp == '_') return true;
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_mention_id(std::string_view id) {
    if (id.empty()) return false;
    for (std::size_t i = 0; i < id.size();) {
        char32_t cp = 0;
        auto len = core::decode_utf8_char(id, i, cp);
        if (len == 0 || !is_mention_char(cp)) return false;
        i += len;
    }
    return true;
}

// Waits until the delegate's run on `session_key` has ended: its
// "chat_complete" (the one that names the primary agent as its origin)
// arrives, or the registry no longer holds a run for the key (a run that
// was dropped, or an end this receiver missed).
void wait_for_delegate(const RunStarter& runs, HubReceiver& rx, const std::string& session_key,
                       const std::string& agent_id, const std::string& origin_agent_id) {
    const auto deadline = std::chrono::steady_clock::now() + kDelegateWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto item = rx.recv_for(kDelegatePoll);
        if (auto* ev = std::get_if<HubEventPtr>(&item)) {
            const auto& e = **ev;
            const nlohmann::json& data = *e.data;
            if (e.type == "chat_complete" && data.is_object() && data.value("session_id", "") == session_key &&
                data.value("agentId", "") == agent_id && data.contains("originAgentId") &&
                data.value("originAgentId", "") == origin_agent_id) {
                return;
            }
            continue;
        }
        if (auto* end = std::get_if<core::BroadcastEnd>(&item); end && *end == core::BroadcastEnd::Closed) return;
        if (runs.run_registry && !runs.run_registry->has_session_run(session_key)) return;
    }
    log().warn("delegate run did not end in time", {{"session_key", session_key}});
}

// The content of the session's last assistant message, when it is non-empty.
std::optional<std::string> delegate_reply(agent::SessionManager& sessions, const std::string& session_key) {
    auto session_id = sessions.session_id_for_key(session_key);
    if (!session_id) return std::nullopt;
    auto messages = agent::get_session_messages(sessions, *session_id);
    if (!messages) return std::nullopt;
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
        if (it->role != "assistant") continue;
        if (it->content.empty()) return std::nullopt;
        return it->content;
    }
    return std::nullopt;
}

// Step 1 to 3 for one mention: true when the agent is active (it was, or it
// has just been woken), false when it has no row or cannot be woken.
bool ensure_active(const RunStarter& runs, const std::string& id) {
    if (!runs.store) {
        if (runs.active_agents && runs.active_agents->agents.read()->contains(id)) return true;
        log().warn("mentioned agent not found, skipping", {{"agent_id", id}});
        return false;
    }
    auto woken = agent::activate_agent(*runs.store, runs.active_agents.get(), id, agent::ActivationMode::wake);
    if (!woken) {
        if (woken.error().is(types::CoreError::Kind::NotFound)) {
            log().warn("mentioned agent not found, skipping", {{"agent_id", id}});
        } else {
            log().warn("mentioned agent not woken, skipping", {{"agent_id", id}, {"error", woken.error().to_string()}});
        }
        return false;
    }
    if (woken->changed) log().info("auto-activated mentioned agent for @mention", {{"agent_id", id}});
    return true;
}

void delegate_one(const RunStarter& runs, const std::string& id, const std::string& prompt,
                  const std::string& user_id, const std::string& channel, const std::string& primary_agent_id) {
    if (!ensure_active(runs, id)) return;

    auto req = agent_chat_request(runs.store.get(), id, agent_session_key(id, channel), channel);
    req.prompt = "[You were @mentioned in a conversation. Respond helpfully.]\n\n" + prompt;
    req.user_id = user_id;
    req.origin_agent_id = primary_agent_id;
    const auto delegate_key = req.session_key;

    std::optional<HubReceiver> rx;
    if (runs.hub) rx.emplace(runs.hub->subscribe());  // before the run can end
    runs.start(std::move(req));
    if (rx) wait_for_delegate(runs, *rx, delegate_key, id, primary_agent_id);
    rx.reset();

    std::optional<std::string> reply;
    if (runs.sessions) reply = delegate_reply(*runs.sessions, delegate_key);
    if (!reply) {
        log().debug("no delegate response to inject", {{"mentioned_id", id}});
        return;
    }

    std::string name = id;
    if (runs.store) {
        if (auto row = db::get_agent(*runs.store, id); row && *row) name = (*row)->name;
    }
    const auto injected = "[Response from @" + id + " (" + name + ")]\n" + *reply;

    auto& sessions = *runs.sessions;
    auto primary = sessions.session_id_for_key(primary_session_key(primary_agent_id, channel));
    if (!primary) {
        log().warn("failed to resolve primary session for response injection",
                   {{"error", primary.error().to_string()}, {"primary", primary_agent_id}});
        return;
    }
    auto appended = sessions.append_message(*primary, "system", injected, std::nullopt, std::nullopt, std::nullopt);
    if (!appended) {
        log().warn("failed to inject delegate response", {{"error", appended.error().to_string()}});
        return;
    }
    log().info("injected delegate response into primary session",
               {{"mentioned", id}, {"primary", primary_agent_id}, {"len", reply->size()}});
}

}  // namespace

std::string primary_session_key(const std::string& primary_agent_id, const std::string& channel) {
    return primary_agent_id.empty() ? channel : agent_session_key(primary_agent_id, channel);
}

std::string agent_session_key(std::string_view agent_id, std::string_view channel) {
    std::string key = "agent:";
    key += agent_id;
    if (!channel.empty()) {
        key += ':';
        key += channel;
    }
    return key;
}

std::vector<std::string> collect_mentions(std::string_view prompt, std::string_view agent_id) {
    std::vector<std::string> ids;
    if (prompt.size() < 3) return ids;
    std::size_t pos = 0;
    while (true) {
        auto open = prompt.find("<@", pos);
        if (open == std::string_view::npos) break;
        auto close = prompt.find('>', open + 2);
        if (close == std::string_view::npos) break;  // no later token can close either
        auto id = prompt.substr(open + 2, close - open - 2);
        if (id != agent_id && is_mention_id(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.emplace_back(id);
        }
        pos = close + 1;
    }
    return ids;
}

void delegate_mentions(const std::vector<std::string>& mentions, const RunStarter& runs, const std::string& prompt,
                       const std::string& user_id, const std::string& channel, const std::string& primary_agent_id) {
    for (const auto& id : mentions) delegate_one(runs, id, prompt, user_id, channel, primary_agent_id);
}

void spawn_delegate_mentions(std::vector<std::string> mentions, RunStarter runs, std::string prompt,
                             std::string user_id, std::string channel, std::string primary_agent_id) {
    core::spawn(
        [mentions = std::move(mentions), runs = std::move(runs), prompt = std::move(prompt),
         user_id = std::move(user_id), channel = std::move(channel),
         primary = std::move(primary_agent_id)] { delegate_mentions(mentions, runs, prompt, user_id, channel, primary); },
        "delegate_mentions");
}

}  // namespace orvo::server
