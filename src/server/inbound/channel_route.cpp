// Kinn channel messages: the intake decides who answers (channel_intake.h),
// the dispatch starts one run per answering agent with the conversation's
// transcript (channel_dispatch.h).
#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "comm/comm_plugin.h"
#include "core/log.h"
#include "core/text.h"
#include "db/agent_queries.h"
#include "server/attachments/inbound_attachments.h"
#include "server/channels/channel_dispatch.h"
#include "server/channels/channel_intake.h"
#include "server/channels/inbound_texts.h"
#include "server/inbound/inbound_launch.h"
#include "server/inbound/inbound_routes.h"
#include "server/inbound/inbound_services.h"
#include "server/inbound/inbound_state.h"
#include "server/inbound/pending_answers.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

using NameMap = std::map<std::string, std::string, std::less<>>;

std::string registry_name(const InboundServices& s, const std::string& id) {
    if (!s.active_agents) return {};
    auto agents = s.active_agents->agents.read();
    auto it = agents->find(id);
    return it == agents->end() ? std::string() : it->second.name;
}

std::string primary_name(const InboundServices& s) {
    std::string name = registry_name(s, "assistant");
    return name.empty() ? std::string("Orvo") : name;
}

std::string target_name(const InboundServices& s, const std::string& id) {
    if (id.empty()) return primary_name(s);
    if (auto name = registry_name(s, id); !name.empty()) return name;
    if (s.store) {
        if (auto row = db::get_agent(*s.store, id); row && *row) return (*row)->name;
    }
    return "Orvo";
}

void add_names(const InboundServices& s, std::string_view text, const std::string& bot, NameMap& names) {
    for (const auto& t : mention_tokens(text)) {
        if (names.contains(t.id)) continue;
        if (!bot.empty() && t.id == bot) {
            names.emplace(std::string(t.id), primary_name(s));
        } else if (s.store) {
            if (auto row = db::get_agent_by_kinn_agent_id(*s.store, t.id); row && *row)
                names.emplace(std::string(t.id), (*row)->name);
        }
    }
}

// The waiting run of the conversation's channel that the message answers:
// a question first, then an approval; without one, a stop command goes to
// the primary agent's channel session.
bool offer_waiting_run(const InboundServices& s, const comm::CommMessage& m, const std::string& text) {
    if (!s.inbound) return false;
    const auto keys = s.inbound->requesters.keys(
        [&](const std::string& key) { return is_channel_session_of(key, m.conversation_id); });
    std::optional<std::string> hit;
    for (const auto& k : keys) {
        if (s.comm_pending_asks && s.comm_pending_asks->find(k)) {
            hit = k;
            break;
        }
    }
    for (const auto& k : keys) {
        if (hit) break;
        if (s.comm_pending_approvals && s.comm_pending_approvals->find(k)) hit = k;
    }
    if (hit) return resolve_pending_interaction(s, *hit, text, m);
    if (metadata_text(m.metadata, "kind") == "stop")
        return resolve_pending_interaction(s, "orvoai:channel:" + m.conversation_id, text, m);
    return false;
}

void dispatch(const InboundServices& s, const comm::CommMessage& m, const std::string& text,
              const ChannelDecision& d) {
    const std::string channel_key = "orvoai:channel:" + m.conversation_id;
    const std::string cleaned(core::trim_unicode(strip_mention_tokens(text)));
    if (!cleaned.empty() && cleaned.starts_with("/") && offer_slash_command(s, m, cleaned, channel_key, "channel"))
        return;
    auto lines = s.inbound ? s.inbound->channels.take(m.conversation_id) : std::deque<BufferedLine>{};
    const std::string bot = s.bot_id ? s.bot_id().value_or(std::string()) : std::string();
    NameMap names;
    for (const auto& line : lines) add_names(s, line.text, bot, names);
    add_names(s, text, bot, names);
    std::string prompt = channel_prompt(lines, text, names);
    auto images = inline_inbound_attachments(inbound_attachment_services(s), m.attachments, prompt);

    std::vector<std::string> targets = d.targets;
    if (targets.size() > kChannelFanOut) {
        log().warn("channel fan-out capped \xE2\x80\x94 only the first agents respond",
                   {{"conv_id", m.conversation_id}, {"mentioned", targets.size()}, {"cap", kChannelFanOut}});
        targets.resize(kChannelFanOut);
    }
    std::vector<std::string> target_names;
    for (const auto& id : targets) target_names.push_back(target_name(s, id));
    std::vector<std::string> collaborator_names;
    for (const auto& id : d.collaborators) collaborator_names.push_back(target_name(s, id));
    const std::uint8_t depth = d.depth == 255 ? 255 : static_cast<std::uint8_t>(d.depth + 1);

    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string& id = targets[i];
        InboundLaunch launch;
        launch.session_key = id.empty() ? channel_key : channel_key + ":" + id;
        launch.route = "channel";
        launch.agent_id = id;
        launch.text = prompt;
        launch.entity_config = id.empty() ? inbound_entity_config(s, "main", "main") : inbound_entity_config(s, "agent", id);
        if (!d.collaborators.empty()) launch.system_note = lead_note(collaborator_names);
        else if (targets.size() > 1) launch.system_note = multi_agent_note(target_names[i], target_names);
        launch.handoff_depth = depth;
        ensure_inbound_chat_row(s, launch.session_key, "Kinn channel (" + target_names[i] + ")");
        start_inbound_run(s, m, launch, images);
    }
    publish_inbound_event(s, m, "orvoai.channel");
}

}  // namespace

void handle_channel_message(const InboundServices& s, const comm::CommMessage& m) {
    const std::string text = extract_message_text(m.content);
    if (text.empty() || !s.inbound) return;
    const std::string bot = s.bot_id ? s.bot_id().value_or(std::string()) : std::string();
    ChannelLookups lookups;
    lookups.resolve_mention = [&](std::string_view id) -> std::optional<std::string> {
        if (!bot.empty() && id == bot) return std::string();
        if (!s.store) return std::nullopt;
        auto row = db::get_agent_by_kinn_agent_id(*s.store, id);
        if (!row || !*row || (*row)->kinn_exposed == 0) return std::nullopt;
        return (*row)->id;
    };
    lookups.offer_waiting_run = [&] { return offer_waiting_run(s, m, text); };
    const auto decision = decide_channel_message(
        s.inbound->channels, {m.conversation_id, m.from, m.content, text, &m.metadata}, lookups, s.now());
    switch (decision.outcome) {
        case ChannelOutcome::dispatch: return dispatch(s, m, text, decision);
        case ChannelOutcome::buffered:
        case ChannelOutcome::dispatch_rate_limited: return publish_inbound_event(s, m, "orvoai.channel");
        default: return;
    }
}

}  // namespace orvo::server
