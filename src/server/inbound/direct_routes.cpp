// Direct messages ("dm", "chat") and messages of the embedded widget ("embed").
#include <nlohmann/json.hpp>

#include "agent/routing/run_texts.h"
#include "comm/comm_plugin.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "server/channels/inbound_texts.h"
#include "server/inbound/embed_context.h"
#include "server/inbound/inbound_agent_route.h"
#include "server/inbound/inbound_launch.h"
#include "server/inbound/inbound_routes.h"
#include "server/inbound/inbound_services.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// The first mention naming an exposed agent; the bot's own id ends the scan
// with no target, so a widget addressed to this bot stays with the primary agent.
std::string embed_target(const InboundServices& s, std::string_view text) {
    const std::string bot = s.bot_id ? s.bot_id().value_or(std::string()) : std::string();
    for (const auto& token : mention_tokens(text)) {
        if (!bot.empty() && token.id == bot) return {};
        if (!s.store) continue;
        auto row = db::get_agent_by_kinn_agent_id(*s.store, token.id);
        if (row && *row && (*row)->kinn_exposed != 0) return (*row)->id;
    }
    return {};
}

}  // namespace

void handle_direct_message(const InboundServices& s, const comm::CommMessage& m) {
    if (reroute_to_agent_space(s, m)) return;
    std::string text = extract_message_text(m.content);
    if (text.empty()) return;
    const std::string key = agent::routing::cloud_session_key(m.topic, m.conversation_id);
    if (offer_slash_command(s, m, text, key, m.topic)) return;
    InboundLaunch launch;
    launch.session_key = key;
    launch.route = m.topic;
    launch.entity_config = inbound_entity_config(s, "channel", m.topic);
    auto slug = m.metadata.find("agent_slug");
    if (slug != m.metadata.end() && !slug->second.empty() && s.active_agents) {
        launch.agent_id = find_agent_by_slug(*s.active_agents, slug->second);
        if (!launch.agent_id.empty()) launch.chat_title = "@" + slug->second + " (channel)";
    }
    launch.text = std::move(text);
    launch.event_name = "orvoai." + m.topic;
    launch_inbound_run(s, m, std::move(launch));
}

void handle_embed_message(const InboundServices& s, const comm::CommMessage& m) {
    std::string text = extract_message_text(m.content);
    if (text.empty()) {
        log().warn("embed message with empty text, skipping", {{"conv_id", m.conversation_id}});
        return;
    }
    const std::string target = embed_target(s, text);
    const std::string key = agent::routing::cloud_session_key("embed", m.conversation_id);
    if (offer_slash_command(s, m, text, key, "embed")) return;
    const auto doc = parse_content_json(m.content);
    const nlohmann::json* context = nullptr;
    std::optional<std::string> app;
    if (doc.is_object()) {
        auto app_of = [](const nlohmann::json& o) -> std::optional<std::string> {
            auto a = o.find("app");
            if (a == o.end() || !a->is_string()) return std::nullopt;
            return a->get<std::string>();
        };
        if (auto it = doc.find("context"); it != doc.end() && it->is_object()) {
            context = &*it;
            app = app_of(*it);
        }
        if (auto e = doc.find("embed"); !app && e != doc.end() && e->is_object()) app = app_of(*e);
    }
    // The widget's own words never make an app "verified".
    auto note = build_embed_origin_context(context, std::nullopt);
    log().info("embed: routing to bot", {{"conv_id", m.conversation_id},
                                         {"app", app.value_or("embed")},
                                         {"agent_id", target},
                                         {"text_len", text.size()},
                                         {"has_context", note.has_value()}});
    InboundLaunch launch;
    launch.session_key = key;
    launch.route = "embed";
    launch.agent_id = target;
    launch.chat_title = "Embed: " + app.value_or("embed");
    launch.entity_config =
        target.empty() ? inbound_entity_config(s, "main", "main") : inbound_entity_config(s, "agent", target);
    launch.system_note = std::move(note);
    launch.text = std::move(text);
    launch.event_name = "orvoai.embed";
    launch_inbound_run(s, m, std::move(launch));
}

}  // namespace orvo::server
