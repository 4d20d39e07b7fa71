/*
 * Decides which agents answer an incoming channel message, and reports an outcome when none do.
 * decide_channel_message buffers the message, resolves its mentions and then goes through the
 * hand-off depth, the agent-trigger limit, the offer to a waiting run, the choice of targets and
 * the dispatch limit, in that order. An early return skips the later steps and what they record.
 * The buffer, follow-ups and limits live in the ChannelState the caller passes in, along with the
 * time.
 */
#include "server/channels/channel_intake.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utf8.h"
#include "server/channels/inbound_texts.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

std::string meta(const ChannelIntakeInput& in, const char* key) {
    return in.metadata ? metadata_text(*in.metadata, key) : std::string();
}

}  // namespace

std::optional<std::uint8_t> parse_handoff_depth(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // A lone "+" is empty by now and gives nothing, like an empty text.
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps the value far from overflow: "300" goes 3, 30, 300 and is
        // refused, while "+2" gives 2.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::string channel_line_label(std::string_view content, std::string_view from) {
    const auto doc = parse_content_json(content);
    if (doc.is_object()) {
        if (auto it = doc.find("senderName"); it != doc.end() && it->is_string()) return it->get<std::string>();
    }
    if (from.empty()) return "Someone";
    // The loop steps back over UTF-8 continuation bytes: after seven ASCII letters and a two-byte
    // character, byte 8 is a continuation, so the cut moves to 7 and the character is left out
    // whole.
    std::size_t cut = std::min<std::size_t>(8, from.size());
    while (cut > 0 && cut < from.size() && (static_cast<unsigned char>(from[cut]) & 0xC0) == 0x80) --cut;
    return std::string(from.substr(0, cut));
}

bool is_channel_session_of(std::string_view session_key, std::string_view conv_id) {
    const std::string base = "orvoai:channel:" + std::string(conv_id);
    // The ":" keeps conversation "12" from claiming the sessions of "123".
    return session_key == base || session_key.starts_with(base + ":");
}

ChannelDecision decide_channel_message(ChannelState& state, const ChannelIntakeInput& in,
                                       const ChannelLookups& lookups, ChannelClock::time_point now) {
    ChannelDecision d;
    state.buffer(in.conv_id, {channel_line_label(in.content, in.from), in.text, now});

    std::vector<std::string> mentioned;
    for (const auto& token : mention_tokens(in.text)) {
        const auto agent = lookups.resolve_mention ? lookups.resolve_mention(token.id) : std::nullopt;
        log().debug("channel mention token", {{"mention_id", token.id}, {"resolved", agent.has_value()}});
        if (!agent) {
            log().warn("channel mention did not resolve to an exposed agent (kinn_agent_id missing or kinn_exposed=0)",
                       {{"mention_id", token.id}, {"conv_id", in.conv_id}});
            continue;
        }
        // Repeats are dropped and the order of first mention is kept, which later decides the
        // lead: B, A, B gives B, A.
        if (std::find(mentioned.begin(), mentioned.end(), *agent) == mentioned.end()) mentioned.push_back(*agent);
    }
    // Counts resolved mentions only, so a message that names just unknown ids is handled as
    // unaddressed.
    d.has_mentions = !mentioned.empty();
    const bool from_agent = meta(in, "senderKind") == "agent";
    const auto depth = parse_handoff_depth(meta(in, "handoffDepth"));
    // A missing or unreadable depth counts as 1 from an agent and 0 from a person.
    d.depth = depth ? *depth : (from_agent ? 1 : 0);

    if (from_agent && d.has_mentions) {
        // Depth 2 still goes on; 3 is the first to be stopped.
        if (d.depth > 2) {
            log().info("agent handoff depth cap reached \xE2\x80\x94 buffering without dispatch (a human mention resets "
                       "the chain)",
                       {{"conv_id", in.conv_id}, {"depth", static_cast<int>(d.depth)}});
            d.outcome = ChannelOutcome::depth_capped;
            return d;
        }
        if (!state.admit_agent_trigger(in.conv_id, now)) {
            log().warn("agent-trigger rate limit hit for channel \xE2\x80\x94 skipping dispatch", {{"conv_id", in.conv_id}});
            d.outcome = ChannelOutcome::agent_rate_limited;
            return d;
        }
    }
    // Comes before the targets are chosen, so a taken message neither sets a follow-up nor reaches
    // the dispatch limit.
    if (!from_agent && lookups.offer_waiting_run && lookups.offer_waiting_run()) {
        d.outcome = ChannelOutcome::taken;
        return d;
    }

    std::vector<std::string> targets = mentioned;
    // For A, B and C in a joint request, A becomes the only target and B and C its collaborators.
    if (mentioned.size() >= 2 && is_collaborative_request(in.text)) {
        targets = {mentioned.front()};
        d.collaborators.assign(mentioned.begin() + 1, mentioned.end());
    }
    if (d.has_mentions) {
        // Must run before targets is moved from below. For a joint request it remembers the lead
        // alone.
        if (!from_agent) state.set_followup(in.conv_id, in.from, targets, now);
        d.targets = std::move(targets);
    } else if (!from_agent) {
        d.targets = state.followup_targets(in.conv_id, in.from, now);
    }
    const bool respond = !d.targets.empty();
    log().info("channel message", {{"conv_id", in.conv_id},
                                   {"from", in.from},
                                   {"mentioned", d.has_mentions},
                                   {"should_respond", respond}});
    // The outcome is still buffered here, and the dispatch limit is not asked.
    if (!respond) return d;
    if (!state.admit_dispatch(in.conv_id, now)) {
        log().warn("channel dispatch rate limit hit \xE2\x80\x94 skipping dispatch", {{"conv_id", in.conv_id}});
        d.outcome = ChannelOutcome::dispatch_rate_limited;
        d.targets.clear();
        d.collaborators.clear();
        return d;
    }
    d.outcome = ChannelOutcome::dispatch;
    return d;
}

}  // namespace orvo::server
