#pragma once
// The calling agent of a tool call, read from its session key
// ("agent:{id}:..."). Sub-agent runs carry keys led by "subagent:" segments;
// tools that act for the agent behind a sub-agent skip them.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools {

// The text after "agent:" up to the next ':' or the end; none when the key
// (after the skipped prefixes) does not start with "agent:" or that text is
// empty.
std::optional<std::string> session_agent_id(std::string_view session_key, bool skip_subagent_prefix);

}  // namespace orvo::tools
