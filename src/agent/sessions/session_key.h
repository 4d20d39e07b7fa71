#pragma once
// Session keys: the ':'-separated names of conversation contexts
// ("agent:<id>:<channel>...", "telegram:dm:42", "subagent:...", ...).
#include <string>
#include <string_view>

namespace orvo::agent {

struct SessionKeyInfo {
    std::string raw;
    std::string channel;
    std::string chat_type;  // "dm", "group", "channel" or ""
    std::string target_id;
    std::string agent_id;
    std::string parent_key;
    std::string rest;
    bool is_subagent = false;
    bool is_acp = false;
    bool is_thread = false;
    bool is_topic = false;

    bool operator==(const SessionKeyInfo&) const = default;
};

// Splits a key into its parts; never fails (segments compare byte for byte).
SessionKeyInfo parse_session_key(std::string_view key);

}  // namespace orvo::agent
