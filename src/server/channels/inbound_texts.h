#pragma once
// Reading the texts of cloud messages: the message text inside a content
// that may itself be JSON, the mention tokens "<@id>" (the id made of hex
// digits, ".", "_" and "-"), and whether a request asks several agents for
// one joint answer.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server {

// The metadata's value under the key, empty when it has none.
std::string metadata_text(const std::map<std::string, std::string>& metadata, const std::string& key);

// The content read as JSON (nesting bounded), null when it is not JSON.
nlohmann::json parse_content_json(std::string_view content);

// The "text" member of a JSON object content when it is a string, else its
// "content" member when that is, else the content as received.
std::string extract_message_text(std::string_view content);

struct MentionToken {
    std::size_t begin = 0;  // offset of "<@"
    std::size_t end = 0;    // offset just past ">"
    std::string_view id;
};

// Every mention token of the text, in order, none overlapping.
std::vector<MentionToken> mention_tokens(std::string_view text);

// The text with every mention token removed.
std::string strip_mention_tokens(std::string_view text);

// Whether the lower-cased text contains one of the phrases that ask agents
// to work together ("work together", "jointly", ...).
bool is_collaborative_request(std::string_view text);

}  // namespace orvo::server
