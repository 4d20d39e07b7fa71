#include "server/channels/inbound_texts.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/text.h"

namespace orvo::server {

namespace {

bool is_mention_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == '_' ||
           c == '-';
}

constexpr std::array<std::string_view, 15> kCollaborationPhrases = {
    "working together", "work together", "work as a team", "collaborate",     "collaboration",
    "as a team",        "as a group",    "team up",        "join forces",     "jointly",
    "one combined",     "single combined", "combined answer", "joint plan",   "one plan together",
};

}  // namespace

std::string metadata_text(const std::map<std::string, std::string>& metadata, const std::string& key) {
    auto it = metadata.find(key);
    return it == metadata.end() ? std::string() : it->second;
}

nlohmann::json parse_content_json(std::string_view content) {
    auto doc = core::parse_json_strict(content);
    return doc ? std::move(*doc) : nlohmann::json();
}

std::string extract_message_text(std::string_view content) {
    const auto doc = parse_content_json(content);
    if (doc.is_object()) {
        if (auto it = doc.find("text"); it != doc.end() && it->is_string()) return it->get<std::string>();
        if (auto it = doc.find("content"); it != doc.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(content);
}

std::vector<MentionToken> mention_tokens(std::string_view text) {
    std::vector<MentionToken> out;
    std::size_t pos = 0;
    while ((pos = text.find("<@", pos)) != std::string_view::npos) {
        std::size_t end = pos + 2;
        while (end < text.size() && is_mention_char(text[end])) ++end;
        if (end > pos + 2 && end < text.size() && text[end] == '>') {
            out.push_back({pos, end + 1, text.substr(pos + 2, end - pos - 2)});
            pos = end + 1;
        } else {
            pos += 1;
        }
    }
    return out;
}

std::string strip_mention_tokens(std::string_view text) {
    std::string out;
    std::size_t last = 0;
    for (const auto& t : mention_tokens(text)) {
        out.append(text.substr(last, t.begin - last));
        last = t.end;
    }
    out.append(text.substr(last));
    return out;
}

bool is_collaborative_request(std::string_view text) {
    const std::string lower = core::lowercase_unicode(text);
    for (auto phrase : kCollaborationPhrases) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace orvo::server
