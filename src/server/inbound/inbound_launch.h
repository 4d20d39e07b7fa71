#pragma once
// The end of every cloud-message route that answers: the slash command's
// chance, the route's chat row, the attachments, the answer to a waiting
// question or approval, the run on the comm lane (its replies go back to the
// conversation through the comm manager), and the message on the event bus.
// A message that a slash command or a waiting request took starts no run
// and publishes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/definitions/entity_config.h"
#include "ai/provider.h"
#include "tools/tool_context.h"

namespace orvo::comm {
struct CommMessage;
}

namespace orvo::server {

struct InboundServices;

// Runs the text as a slash command of the session when it is one, answering
// into the message's conversation on `topic`; true when it was taken.
bool offer_slash_command(const InboundServices& s, const comm::CommMessage& m, std::string_view text,
                         const std::string& session_key, const std::string& topic);

// Offers the text to the question or approval the session waits on (and a
// stop command to its run); true when it was taken.
bool resolve_pending_interaction(const InboundServices& s, const std::string& session_key, const std::string& text,
                                 const comm::CommMessage& m);

struct InboundLaunch {
    std::string session_key;
    std::string route;      // the reply's topic: "dm", "chat", "embed", "agent_space", "channel"
    std::string agent_id;   // empty: the primary agent
    std::string text;
    std::optional<agent::EffectiveEntityConfig> entity_config;
    std::optional<std::string> chat_title;   // a chat row with the session key as id
    std::optional<std::string> system_note;
    std::string event_name;
    std::optional<std::string> event_agent_slug;
    bool approval_prompts = false;
    std::uint8_t handoff_depth = 0;
    tools::Origin origin = tools::Origin::Comm;
};

// The entity configuration of (kind, id); none without a store.
std::optional<agent::EffectiveEntityConfig> inbound_entity_config(const InboundServices& s, std::string_view kind,
                                                                  std::string_view id);

// Creates the chat row unless one of that id exists (errors are ignored).
void ensure_inbound_chat_row(const InboundServices& s, const std::string& id, const std::string& title);

// Attachments, waiting request, run and event, in that order.
void launch_inbound_run(const InboundServices& s, const comm::CommMessage& m, InboundLaunch launch);

// Starts one run of an inbound message (the attachments already inlined)
// and records the message's sender as the one its approvals wait on.
void start_inbound_run(const InboundServices& s, const comm::CommMessage& m, const InboundLaunch& launch,
                       std::vector<ai::ImageContent> images);

// The message on the event bus: {"from", "content", "conversation_id"}
// (and "agent_slug" when given), source "orvoai".
void publish_inbound_event(const InboundServices& s, const comm::CommMessage& m, const std::string& name,
                           const std::optional<std::string>& agent_slug = std::nullopt);

}  // namespace orvo::server
