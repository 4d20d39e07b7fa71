/*
 * Converts stored chat rows into the messages of a model request, and reads and writes the JSON
 * that a row's metadata holds. The writers and readers for images and thinking blocks form pairs,
 * so a change to a member name must be made on both sides. Readers answer with none for JSON of
 * the wrong shape instead of throwing. store_run_error marks its row with the member that
 * stored_to_request_messages later looks for, which keeps the error in the chat but out of
 * requests.
 */
#include <nlohmann/json.hpp>

#include "agent/sessions/request_messages.h"

#include "agent/sessions/session_manager.h"
#include "core/log.h"

namespace orvo::agent {
namespace {

bool absent_or_empty(const std::optional<std::string>& text) { return !text || text->empty(); }

// Null, empty text, "null" and "[]" all become absent, so the message carries no empty list for
// them. The last argument of parse turns exceptions off; broken text then yields a discarded
// value, which is also treated as absent.
std::optional<nlohmann::json> parse_list_column(const std::optional<std::string>& text) {
    if (!text || text->empty() || *text == "null" || *text == "[]") return std::nullopt;
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// An object with exactly one "media_type" and one "data" string (other
// members ignored), or an array of exactly two strings.
std::optional<ai::ImageContent> read_image(const nlohmann::json& v) {
    // Order carries the meaning in the array form: the media type comes first, then the data, as
    // in ["image/png", "AAAA"].
    if (v.is_array()) {
        if (v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return std::nullopt;
        return ai::ImageContent{v[0].get<std::string>(), v[1].get<std::string>()};
    }
    if (!v.is_object()) return std::nullopt;
    auto media = v.find("media_type");
    auto data = v.find("data");
    if (media == v.end() || data == v.end() || !media->is_string() || !data->is_string()) return std::nullopt;
    return ai::ImageContent{media->get<std::string>(), data->get<std::string>()};
}

}  // namespace

std::optional<std::vector<ai::ImageContent>> read_images(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<ai::ImageContent> out;
    for (const auto& element : value) {
        auto image = read_image(element);
        // One unreadable element rejects the whole list, so a request never carries just part of a
        // message's images. An empty array is still valid and gives an empty list, not none.
        if (!image) return std::nullopt;
        out.push_back(std::move(*image));
    }
    return out;
}

nlohmann::json images_json(const std::vector<ai::ImageContent>& images) {
    auto out = nlohmann::json::array();
    for (const auto& image : images) out.push_back({{"data", image.data}, {"media_type", image.media_type}});
    return out;
}

nlohmann::json thinking_blocks_json(const std::vector<ai::ThinkingBlock>& blocks) {
    auto out = nlohmann::json::array();
    for (const auto& b : blocks) {
        nlohmann::json o = {{"signature", b.signature}, {"thinking", b.thinking}};
        // Written only when it has content; read_thinking_blocks leaves the field empty when the
        // member is missing, so a block survives the round trip unchanged.
        if (!b.redacted.empty()) o["redacted"] = b.redacted;
        out.push_back(std::move(o));
    }
    return out;
}

std::optional<std::vector<ai::ThinkingBlock>> read_thinking_blocks(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<ai::ThinkingBlock> out;
    for (const auto& v : value) {
        if (!v.is_object()) return std::nullopt;
        ai::ThinkingBlock b;
        // Returns false only for a member that is present but not a string; a missing one passes
        // and leaves its field empty. So {} reads as an empty block, while {"thinking": 5} makes
        // the whole list none.
        auto text = [&](const char* key, std::string& into) {
            auto it = v.find(key);
            if (it == v.end()) return true;
            if (!it->is_string()) return false;
            into = it->get<std::string>();
            return true;
        };
        if (!text("thinking", b.thinking) || !text("signature", b.signature) || !text("redacted", b.redacted)) {
            return std::nullopt;
        }
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<ai::Message> stored_to_request_messages(const std::vector<ChatMessage>& rows) {
    std::vector<ai::Message> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.content.empty() && absent_or_empty(row.tool_calls) && absent_or_empty(row.tool_results)) continue;
        ai::Message m;
        m.role = row.role;
        m.content = row.content;
        m.tool_calls = parse_list_column(row.tool_calls);
        m.tool_results = parse_list_column(row.tool_results);
        if (row.metadata) {
            auto meta = nlohmann::json::parse(*row.metadata, nullptr, false);
            // A failed parse is not an object either, so a row with broken metadata is still sent,
            // without images or thinking blocks.
            if (meta.is_object()) {
                // Drops the entire row, including the message half built above. Only the JSON
                // value true matches; the string "true" or the number 1 does not.
                if (auto it = meta.find(run_error_member); it != meta.end() && *it == true) continue;
                if (auto it = meta.find("images"); it != meta.end()) m.images = read_images(*it);
                if (row.role == "assistant") {
                    if (auto it = meta.find(thinking_blocks_member); it != meta.end()) {
                        m.thinking_blocks = read_thinking_blocks(*it);
                    }
                }
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

void store_run_error(SessionManager& sessions, const std::string& session_id, const std::string& text) {
    static const core::Logger log("orvo_agent::runner");
    const std::string metadata = nlohmann::json{{run_error_member, true}}.dump();
    // Tool columns stay absent here, so append_message refuses an empty error text; that refusal
    // ends in the same warning as a failed store.
    if (auto stored = sessions.append_message(session_id, "assistant", text, std::nullopt, std::nullopt, metadata);
        !stored) {
        log.warn("failed to store the run's error with its chat",
                 {{"session_id", session_id}, {"error", stored.error().to_string()}});
    }
}

}  // namespace orvo::agent
