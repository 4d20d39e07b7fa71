// Messages of agent spaces: topic "agent_space", and direct messages whose
// conversation belongs to an agent space. A conversation counts as the
// bot's personal space only when the space's Kinn id and the bot's personal
// Kinn id are both known and equal: only there does the message join the
// agent's desktop session, show in the interface and run as the user; any
// other space gets a session of its own per conversation and runs as an
// outside message.
#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/routing/run_texts.h"
#include "comm/comm_plugin_manager.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "server/channels/inbound_texts.h"
#include "server/inbound/cloud_session_keys.h"
#include "server/inbound/inbound_agent_route.h"
#include "server/inbound/inbound_launch.h"
#include "server/inbound/inbound_routes.h"
#include "server/inbound/inbound_services.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

constexpr std::string_view kPrimaryRow = "assistant";

InboundAgentRoute resolve_agent(const InboundServices& s, const std::string& slug, const comm::CommMessage& m) {
    InboundAgentLookups lookups;
    lookups.cloud_agent_for_conversation = [&s](const std::string& conv) -> std::optional<std::string> {
        return s.comm ? s.comm->agent_id_for_conversation(conv) : std::nullopt;
    };
    lookups.local_by_cloud_id = [&s](const std::string& cloud_id) -> std::optional<std::string> {
        if (!s.store) return std::nullopt;
        auto row = db::get_agent_by_kinn_agent_id(*s.store, cloud_id);
        if (!row || !*row) return std::nullopt;
        return (*row)->id;
    };
    lookups.find_by_slug = [&s](const std::string& slug) {
        return s.active_agents ? find_agent_by_slug(*s.active_agents, slug) : std::string();
    };
    return resolve_inbound_agent(slug, m.conversation_id, m.metadata, lookups);
}

struct SpaceIds {
    std::optional<std::string> space;
    std::optional<std::string> personal;
    bool personal_space() const { return space && personal && *space == *personal; }
};

SpaceIds space_ids(const InboundServices& s, const std::string& conv_id) {
    SpaceIds ids;
    if (s.comm) ids.space = s.comm->kinn_id_for_conversation(conv_id);
    if (s.personal_kinn_id) ids.personal = *s.personal_kinn_id->read();
    return ids;
}

std::string display_name(const InboundServices& s, const InboundAgentRoute& route, const std::string& slug) {
    if (route.to_primary) return "Orvo";
    if (s.active_agents) {
        auto agents = s.active_agents->agents.read();
        if (auto it = agents->find(route.agent_id); it != agents->end()) return it->second.name;
    }
    if (s.store) {
        if (auto row = db::get_agent(*s.store, route.agent_id); row && *row) return (*row)->name;
    }
    return slug;
}

std::string personal_key(const InboundServices& s, const InboundAgentRoute& route) {
    if (route.to_primary) return s.store ? resolve_companion_session_key(*s.store) : std::string("web");
    return "agent:" + route.agent_id + ":web";
}

bool from_webhook(std::string_view content) {
    const auto doc = parse_content_json(content);
    if (!doc.is_object()) return false;
    auto pd = doc.find("platformData");
    if (pd == doc.end() || !pd->is_object()) return false;
    auto ch = pd->find("channel");
    return ch != pd->end() && ch->is_string() && *ch == "webhook";
}

struct SpaceMessage {
    std::string text;
    std::string slug;
    InboundAgentRoute route;
    bool personal = false;
    std::string session_key;
    std::string route_name;
    bool approval_prompts = false;
    tools::Origin origin = tools::Origin::Comm;
};

void finish(const InboundServices& s, const comm::CommMessage& m, SpaceMessage sm) {
    if (offer_slash_command(s, m, sm.text, sm.session_key, sm.route_name)) return;
    const std::string name = display_name(s, sm.route, sm.slug);
    InboundLaunch launch;
    launch.session_key = sm.session_key;
    launch.route = sm.route_name;
    launch.agent_id = sm.route.agent_id;
    if (!sm.route.to_primary) launch.chat_title = "Agent: " + name;
    if (sm.personal && s.hub) {
        s.hub->broadcast_event(
            "chat_inbound",
            nlohmann::json(wire::answers::ChatInboundFrameData{
                .session_id = sm.session_key, .content = sm.text, .agent_id = sm.route.agent_id, .source = "orvoai"}));
    }
    if (!sm.route.agent_id.empty()) launch.entity_config = inbound_entity_config(s, "agent", sm.route.agent_id);
    else if (sm.personal) launch.entity_config = inbound_entity_config(s, "main", "main");
    else launch.entity_config = inbound_entity_config(s, "channel", "agent_space");
    launch.text = std::move(sm.text);
    launch.event_name = "orvoai.agent_space." + sm.slug;
    launch.event_agent_slug = sm.slug;
    launch.approval_prompts = sm.approval_prompts;
    launch.origin = sm.origin;
    launch_inbound_run(s, m, std::move(launch));
}

}  // namespace

void handle_agent_space_message(const InboundServices& s, const comm::CommMessage& m) {
    SpaceMessage sm;
    sm.text = extract_message_text(m.content);
    if (sm.text.empty()) {
        log().warn("agent_space message with empty text, skipping", {{"conv_id", m.conversation_id}});
        return;
    }
    sm.slug = metadata_text(m.metadata, "agent_slug");
    sm.route = resolve_agent(s, sm.slug, m);
    const auto ids = space_ids(s, m.conversation_id);
    sm.personal = ids.personal_space();
    log().info("agent_space: routing to role", {{"agent_slug", sm.slug},
                                                {"agent_id", sm.route.agent_id},
                                                {"text_len", sm.text.size()},
                                                {"is_personal", sm.personal},
                                                {"space_kinn_id", ids.space.value_or("")},
                                                {"personal_kinn_id", ids.personal.value_or("")}});
    sm.session_key = sm.personal ? personal_key(s, sm.route)
                                 : agent::routing::cloud_session_key("agent_space", sm.slug + ":" + m.conversation_id);
    sm.route_name = "agent_space";
    const bool webhook = from_webhook(m.content);
    sm.approval_prompts = sm.personal && !webhook;
    sm.origin = sm.personal && !webhook ? tools::Origin::User : tools::Origin::Comm;
    finish(s, m, std::move(sm));
}

bool reroute_to_agent_space(const InboundServices& s, const comm::CommMessage& m) {
    std::optional<std::string> slug = s.comm ? s.comm->agent_slug_for_conversation(m.conversation_id) : std::nullopt;
    std::optional<std::string> stored;
    if (!slug && s.store) {
        auto row = db::get_agent_id_by_kinn_conv_id(*s.store, m.conversation_id);
        if (row && *row) stored = **row;
    }
    if (!slug && !stored) return false;
    SpaceMessage sm;
    sm.text = extract_message_text(m.content);
    if (metadata_text(m.metadata, "kind") != "stop" && sm.text.empty()) return true;
    if (slug) {
        sm.slug = *slug;
        sm.route = resolve_agent(s, sm.slug, m);
    } else if (*stored == kPrimaryRow) {
        sm.route = {"", true};
    } else {
        sm.route = {*stored, false};
    }
    const auto ids = space_ids(s, m.conversation_id);
    sm.personal = ids.personal_space();
    // Only the personal space's conversations are remembered for their agent.
    if (slug && sm.personal && s.store) {
        const std::string row = sm.route.to_primary ? std::string(kPrimaryRow) : sm.route.agent_id;
        if (auto r = db::set_agent_kinn_conv_id(*s.store, row, m.conversation_id); !r) {
            log().warn("failed to persist kinn_conv_id",
                       {{"error", r.error().to_string()}, {"conv_id", m.conversation_id}});
        }
    }
    log().info("dm\xE2\x86\x92" "agent_space reroute: conv belongs to agent space",
               {{"agent_slug", sm.slug},
                {"agent_id", sm.route.agent_id},
                {"conv_id", m.conversation_id},
                {"is_personal", sm.personal},
                {"durable_fallback", stored.has_value()},
                {"space_kinn_id", ids.space.value_or("")},
                {"personal_kinn_id", ids.personal.value_or("")}});
    if (!sm.personal) {
        sm.session_key = agent::routing::cloud_session_key("agent_space", sm.slug + ":" + m.conversation_id);
    } else {
        const auto chat = s.comm ? s.comm->chat_for_conversation(m.conversation_id) : std::nullopt;
        if (!chat || chat->first.empty() || chat->first == "general") {
            sm.session_key = sm.route.to_primary || !s.store ? personal_key(s, sm.route)
                                                             : resolve_agent_session_key(*s.store, sm.route.agent_id);
        } else {
            const std::string agent = sm.route.to_primary ? std::string(kPrimaryRow) : sm.route.agent_id;
            const std::string thread = "agent:" + agent + ":thread:" + chat->first;
            sm.session_key = thread;
            if (s.store) {
                auto existing = db::get_chat(*s.store, chat->first);
                if (existing && *existing) {
                    if ((*existing)->session_name && !(*existing)->session_name->empty())
                        sm.session_key = *(*existing)->session_name;
                } else if (auto made = db::create_chat(*s.store, chat->first, thread,
                                                       chat->second.empty() ? "New Chat" : chat->second,
                                                       std::nullopt);
                           !made) {
                    log().warn("failed to create desktop chat for kinn chat",
                               {{"error", made.error().to_string()}, {"chat_id", chat->first}});
                }
            }
        }
    }
    sm.route_name = m.topic;
    sm.approval_prompts = sm.personal;
    sm.origin = sm.personal ? tools::Origin::User : tools::Origin::Comm;
    finish(s, m, std::move(sm));
    return true;
}

}  // namespace orvo::server
