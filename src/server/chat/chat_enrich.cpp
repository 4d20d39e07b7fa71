#include "server/chat/chat_enrich.h"

#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "server/chat/chat_markdown.h"

namespace orvo::server {

namespace {

using nlohmann::json;

json parse_or_discarded(const std::optional<std::string>& text) {
    if (!text) return json(json::value_t::discarded);
    return json::parse(*text, nullptr, false);
}

// Tool-call id -> whether its (latest) result is an error.
std::unordered_map<std::string, bool> results_index(const std::vector<db::ChatMessage>& messages) {
    std::unordered_map<std::string, bool> index;
    for (const auto& m : messages) {
        if (m.role != "tool" || !m.tool_results) continue;
        json results = json::parse(*m.tool_results, nullptr, false);
        if (!results.is_array()) continue;
        for (const auto& r : results) {
            if (!r.is_object() || r.empty()) continue;
            auto id = r.find("tool_call_id");
            if (id == r.end() || !id->is_string()) continue;
            auto flag = r.find("is_error");
            index[id->get<std::string>()] = flag != r.end() && flag->is_boolean() && flag->get<bool>();
        }
    }
    return index;
}

std::string string_member(const json& obj, const char* name) {
    if (!obj.is_object()) return {};
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json tool_call_entry(const json& call, const std::unordered_map<std::string, bool>& index) {
    std::string id = string_member(call, "id");
    std::string input = "null";
    if (call.is_object()) {
        if (auto it = call.find("input"); it != call.end()) {
            input = it->is_string() ? it->get<std::string>() : core::dump_json(*it);
        }
    }
    auto found = index.find(id);
    bool failed = found != index.end() && found->second;
    json entry = json::object();
    entry["id"] = id;
    entry["input"] = std::move(input);
    entry["name"] = string_member(call, "name");
    entry["status"] = failed ? "error" : "complete";
    return entry;
}

void enrich_assistant(db::ChatMessage& m, const std::unordered_map<std::string, bool>& index) {
    json meta = parse_or_discarded(m.metadata);

    // Metadata that already describes the tool calls: only their outputs go.
    if (meta.is_object() && !meta.empty() && meta.contains("toolCalls")) {
        json& calls = meta["toolCalls"];
        if (calls.is_array()) {
            for (auto& call : calls) {
                if (call.is_object()) call.erase("output");
            }
        }
        m.metadata = core::dump_json(meta);
        return;
    }

    if (!m.tool_calls || m.tool_calls->empty()) return;
    json stored = json::parse(*m.tool_calls, nullptr, false);
    if (!stored.is_array() || stored.empty()) return;

    json calls = json::array();
    for (const auto& call : stored) calls.push_back(tool_call_entry(call, index));

    json blocks;
    const json* stored_blocks = nullptr;
    if (meta.is_object()) {
        if (auto it = meta.find("contentBlocks"); it != meta.end() && it->is_array()) stored_blocks = &*it;
    }
    if (stored_blocks) {
        blocks = json::array();
        for (const auto& b : *stored_blocks) {
            auto type = b.is_object() ? b.find("type") : b.end();
            if (b.is_object() && type != b.end() && type->is_string() && type->get<std::string>() == "text") {
                blocks.push_back(json{{"text", m.content}, {"type", "text"}});
            } else {
                blocks.push_back(b);
            }
        }
    } else {
        blocks = default_content_blocks(m.content, calls.size());
    }

    json rewritten = json::object();
    rewritten["contentBlocks"] = std::move(blocks);
    rewritten["toolCalls"] = std::move(calls);
    m.metadata = core::dump_json(rewritten);
}

}  // namespace

json default_content_blocks(std::string_view content, std::size_t tool_calls) {
    json blocks = json::array();
    if (!content.empty()) blocks.push_back(json{{"text", std::string(content)}, {"type", "text"}});
    for (std::size_t i = 0; i < tool_calls; ++i) blocks.push_back(json{{"toolCallIndex", i}, {"type", "tool"}});
    return blocks;
}

void enrich_messages(std::vector<db::ChatMessage>& messages) {
    const auto index = results_index(messages);
    for (auto& m : messages) {
        if (m.role == "assistant") enrich_assistant(m, index);
    }
}

void prepare_messages_for_display(std::vector<db::ChatMessage>& messages) {
    enrich_messages(messages);
    for (auto& m : messages) {
        if (m.content.empty()) continue;
        if (m.role == "assistant")
            m.html = markdown_to_html(m.content);
        else if (m.role == "user")
            m.html = user_message_html(m.content);
    }
}

}  // namespace orvo::server
