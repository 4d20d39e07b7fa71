#pragma once
// Who answers a Kinn channel message. Every message is buffered first (it is
// context for the next answered one); then its mention tokens are resolved
// to local agents, agent-to-agent chains are cut (a hand-off depth above 2
// is only buffered; agent-triggered dispatches are limited per conversation,
// and so are all dispatches), a person's message may answer a run waiting
// in the channel, two or more agents asked to work together get one lead,
// and a person's unaddressed message follows up their last mention.
//
// "senderKind" and "handoffDepth" are the sender's own word; the limits hold
// whatever they say.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/channels/channel_state.h"

namespace orvo::server {

// An optional "+" and decimal digits that fit 8 bits; nothing otherwise.
std::optional<std::uint8_t> parse_handoff_depth(std::string_view text);

// The content's "senderName" text, else the sender id's first 8 bytes (cut
// back to a character boundary), else "Someone".
std::string channel_line_label(std::string_view content, std::string_view from);

struct ChannelIntakeInput {
    std::string conv_id;
    std::string from;
    std::string content;
    std::string text;
    const std::map<std::string, std::string>* metadata = nullptr;
};

struct ChannelLookups {
    // The local agent a mention names ("" for the primary agent), none when
    // it names no exposed agent.
    std::function<std::optional<std::string>(std::string_view mention_id)> resolve_mention;
    // Offers the message to a run waiting in the conversation (or a stop
    // command to its run); true when it was taken.
    std::function<bool()> offer_waiting_run;
};

enum class ChannelOutcome { buffered, depth_capped, agent_rate_limited, dispatch_rate_limited, taken, dispatch };

struct ChannelDecision {
    ChannelOutcome outcome = ChannelOutcome::buffered;
    std::vector<std::string> targets;        // local agent ids, "" the primary agent
    std::vector<std::string> collaborators;  // of the one target, the lead
    std::uint8_t depth = 0;
    bool has_mentions = false;
};

ChannelDecision decide_channel_message(ChannelState& state, const ChannelIntakeInput& in,
                                       const ChannelLookups& lookups, ChannelClock::time_point now);

// Whether a waiting run's session key belongs to the conversation's channel:
// "orvoai:channel:{conv}" alone or followed by ":".
bool is_channel_session_of(std::string_view session_key, std::string_view conv_id);

}  // namespace orvo::server
