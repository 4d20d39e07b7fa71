#pragma once
// Agents brought into a chat with "<@agent-id>" tokens: each mentioned
// agent answers the user's prompt in its own session, and its answer is
// appended to the primary agent's session as a "system" message.
#include <string>
#include <string_view>
#include <vector>

namespace orvo::server {

struct RunStarter;

// "agent:" + id + ":" + channel, or "agent:" + id when the channel is empty.
std::string agent_session_key(std::string_view agent_id, std::string_view channel);

// The session the delegates' answers are added to: the primary agent's
// session for the channel, or the channel alone without a primary agent.
std::string primary_session_key(const std::string& primary_agent_id, const std::string& channel);

// The ids of the "<@id>" tokens of a prompt of at least 3 bytes, in order of
// first occurrence, without repeats. An id is kept when it is non-empty,
// differs from `agent_id` and holds only Unicode letters and digits, "-",
// "." and "_".
std::vector<std::string> collect_mentions(std::string_view prompt, std::string_view agent_id);

// Runs each mentioned agent in turn (waking a paused one first) through the
// run starter, waits for its run to end and appends its reply to the primary
// session. Blocks until the last mention is processed; reports nothing to the
// caller.
void delegate_mentions(const std::vector<std::string>& mentions, const RunStarter& runs, const std::string& prompt,
                       const std::string& user_id, const std::string& channel, const std::string& primary_agent_id);

// delegate_mentions as a detached task over its own copy of the starter.
void spawn_delegate_mentions(std::vector<std::string> mentions, RunStarter runs, std::string prompt,
                             std::string user_id, std::string channel, std::string primary_agent_id);

}  // namespace orvo::server
