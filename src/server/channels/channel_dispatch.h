#pragma once
// The prompt and notes of a channel dispatch: the buffered lines as a
// transcript (mention tokens shown as "@Name"), at most 4 answering agents,
// and the note that tells each one whether it answers alone, beside other
// agents that each got their own copy, or as the lead of a joint answer.
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/channels/channel_state.h"

namespace orvo::server {

inline constexpr std::size_t kChannelFanOut = 4;

// Mention tokens whose id the map names become "@{name}"; others stay.
std::string replace_mentions(std::string_view text, const std::map<std::string, std::string, std::less<>>& names);

// Two or more lines: "{label}: {text}\n" each, oldest first; one line: its
// text; none: the message text (all with mentions replaced).
std::string channel_prompt(const std::deque<BufferedLine>& lines, std::string_view message_text,
                           const std::map<std::string, std::string, std::less<>>& names);

std::string multi_agent_note(std::string_view self, const std::vector<std::string>& all_names);
std::string lead_note(const std::vector<std::string>& collaborator_names);

}  // namespace orvo::server
