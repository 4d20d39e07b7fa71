/*
 * Translates between the gateway's JSON payloads and the plugin's own types. On the way out,
 * message_payload wraps ready-made content text, such as outbound_content or typing_content
 * returns, in the conversation envelope. Incoming payloads are parsed strictly, and a missing or
 * mistyped required member gives no result rather than a partly filled one. A bad attachment is
 * milder: it costs a delivery its attachments, not the message. Nothing here keeps changing state
 * between calls.
 */
#include "comm/gateway/gateway_payloads.h"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_write.h"

namespace orvo::comm {
namespace {

// Gives null for a missing and an empty value alike. The pointer is into the map, so it lasts only
// as long as that entry.
const std::string* setting(const ConnectionSettings& s, const std::string& key) {
    auto it = s.find(key);
    return it == s.end() || it->second.empty() ? nullptr : &it->second;
}

// Unlike setting(), a missing key gives an empty string, as botId and token are written in any
// case.
std::string text_of(const ConnectionSettings& s, const std::string& key) {
    auto it = s.find(key);
    return it == s.end() ? std::string() : it->second;
}

// Members of `doc` that must be strings when present; false on another type.
bool read_strings(const nlohmann::json& doc, std::initializer_list<std::pair<std::string_view, std::string*>> out) {
    // An absent member leaves its target as it was, while a null counts as a wrong type. Targets
    // before a failure are already written, so callers must drop them on false.
    for (auto& [key, target] : out) {
        auto it = doc.find(key);
        if (it == doc.end()) continue;
        if (!it->is_string()) return false;
        *target = it->get<std::string>();
    }
    return true;
}

// An attachment as a delivery carries it; none when it is not a valid one.
std::optional<Attachment> read_attachment(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    Attachment a;
    for (auto [key, target] : {std::pair<const char*, std::string*>{"fileId", &a.file_id},
                               {"filename", &a.filename},
                               {"mimeType", &a.mime_type},
                               {"url", &a.url}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *target = it->get<std::string>();
    }
    auto size = j.find("size");
    // Whole numbers from zero up are parsed as unsigned; -1 and 10.0 are not, and refuse the
    // attachment.
    if (size == j.end() || !size->is_number_unsigned()) return std::nullopt;
    a.size = size->get<std::uint64_t>();
    auto optional_u32 = [&](const char* key, std::optional<std::uint32_t>& out) {
        auto it = j.find(key);
        // Null means absent here, as it does for thumbnailUrl and duration below.
        if (it == j.end() || it->is_null()) return true;
        // The range is tested before narrowing, as 4294967296 would otherwise become 0.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return false;
        out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        return true;
    };
    if (!optional_u32("width", a.width) || !optional_u32("height", a.height)) return std::nullopt;
    if (auto it = j.find("thumbnailUrl"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        a.thumbnail_url = it->get<std::string>();
    }
    if (auto it = j.find("duration"); it != j.end() && !it->is_null()) {
        if (!it->is_number()) return std::nullopt;
        a.duration = it->get<double>();
    }
    return a;
}

}  // namespace

std::string connect_payload(const ConnectionSettings& settings) {
    core::JsonWriter w;
    w.begin_object();
    w.key("botId");
    w.value(text_of(settings, "bot_id"));
    w.key("token");
    w.value(text_of(settings, "token"));
    static const std::array<std::pair<const char*, std::string>, 5> kOptional{{{"agentName", "agent_name"},
                                                                               {"agentHandle", "agent_handle"},
                                                                               {"agentColor", "agent_color"},
                                                                               {"platform", "platform"},
                                                                               {"hostname", "hostname"}}};
    for (const auto& [member, key] : kOptional) {
        if (const auto* v = setting(settings, key)) {
            w.key(member);
            w.value(*v);
        }
    }
    w.end_object();
    return w.take();
}

std::optional<AuthResult> parse_auth_result(std::string_view payload) {
    auto doc = core::parse_json_strict(payload);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto ok = doc->find("ok");
    if (ok == doc->end() || !ok->is_boolean()) return std::nullopt;
    AuthResult r;
    r.ok = ok->get<bool>();
    if (!read_strings(*doc, {{"reason", &r.reason}, {"token", &r.token}, {"plan", &r.plan}, {"botId", &r.bot_id}}))
        return std::nullopt;
    return r;
}

std::string join_payload(std::string_view bot_id, std::string_view stream, std::string_view channel_id) {
    core::JsonWriter w;
    w.begin_object();
    for (auto [member, value] : {std::pair{"botId", bot_id}, {"stream", stream}, {"channelId", channel_id}}) {
        // An empty argument leaves its member out, so it is never sent as an empty string.
        if (value.empty()) continue;
        w.key(member);
        w.value(value);
    }
    w.key("lastAckedSeq");
    w.value(0);
    w.end_object();
    return w.take();
}

std::string message_payload(std::string_view conversation_id, std::string_view stream, std::string_view content_json) {
    std::string out;
    out.reserve(128 + content_json.size());
    out += R"({"conversationId":)";
    core::append_json_string(out, conversation_id);
    out += R"(,"stream":)";
    core::append_json_string(out, stream);
    out += R"(,"content":)";
    // Inserted unescaped, so it must already be one complete JSON value: {"typing":true} ends up
    // as an object, not as a string.
    out += content_json;
    out += '}';
    return out;
}

std::string outbound_content(const CommMessage& message) {
    nlohmann::json content = nlohmann::json::object();
    content["text"] = message.content;
    if (message.msg_type != CommMessageType::Message) content["type"] = std::string(to_string(message.msg_type));
    if (!message.metadata.empty()) {
        nlohmann::json meta = nlohmann::json::object();
        for (const auto& [k, v] : message.metadata) meta[k] = v;
        content["metadata"] = std::move(meta);
        // Each pair is also written beside the text: k with value v gives both metadata.k and a
        // top-level k. The key metadata is skipped, as it would overwrite the nested object.
        for (const auto& [k, v] : message.metadata)
            if (k != "metadata") content[k] = v;
    }
    if (!message.attachments.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& a : message.attachments) {
            auto j = attachment_json(a);
            // JSON has no infinity or NaN, so such a duration goes out as null, which
            // read_attachment takes as absent.
            if (a.duration && !std::isfinite(*a.duration)) j["duration"] = nullptr;
            list.push_back(std::move(j));
        }
        content["attachments"] = std::move(list);
    }
    return core::dump_json(content);
}

std::string typing_content(bool typing, const std::optional<std::string>& status) {
    nlohmann::json content{{"typing", typing}};
    if (status) content["status"] = *status;
    return core::dump_json(content);
}

// Needs senderId and stream as strings and a content of any type. The message and conversation ids
// come from the frame header, not from the payload; the topic is left for deliver() to set.
std::optional<Delivery> parse_delivery(const GatewayFrame& frame, std::string_view payload) {
    auto doc = core::parse_json_strict(payload);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto sender = doc->find("senderId");
    auto stream = doc->find("stream");
    auto content = doc->find("content");
    if (sender == doc->end() || !sender->is_string() || stream == doc->end() || !stream->is_string() ||
        content == doc->end())
        return std::nullopt;
    std::string agent_id, agent_slug, source_channel;
    if (!read_strings(*doc, {{"agentId", &agent_id}, {"agentSlug", &agent_slug}, {"sourceChannelId", &source_channel}}))
        return std::nullopt;

    Delivery d;
    d.sender_id = sender->get<std::string>();
    d.stream = stream->get<std::string>();
    // The content is kept as JSON text, so a plain string keeps its quotes and an object arrives
    // in serialised form.
    d.content = core::dump_json(*content);
    CommMessage& m = d.message;
    m.id = id_text(frame.message_id);
    m.from = d.sender_id;
    m.conversation_id = id_text(frame.conversation_id);
    m.content = d.content;
    if (content->is_object()) {
        if (auto meta = content->find("metadata"); meta != content->end() && meta->is_object()) {
            // Values that are not strings are passed over, while their string neighbours are kept.
            for (const auto& [k, v] : meta->items())
                if (v.is_string()) m.metadata[k] = v.get<std::string>();
        }
        if (auto list = content->find("attachments"); list != content->end() && list->is_array()) {
            std::vector<Attachment> read;
            for (const auto& entry : *list) {
                auto a = read_attachment(entry);
                // One bad entry empties the whole list: with the second of three invalid, none is
                // kept, but the message still goes through.
                if (!a) {
                    read.clear();
                    break;
                }
                read.push_back(std::move(*a));
            }
            m.attachments = std::move(read);
        }
    }
    // Written after the content's own metadata, so these envelope values replace entries of the
    // same name.
    if (!agent_id.empty()) m.metadata["agent_id"] = agent_id;
    if (!agent_slug.empty()) m.metadata["agent_slug"] = agent_slug;
    if (!source_channel.empty()) m.metadata["source_channel_id"] = source_channel;
    return d;
}

}  // namespace orvo::comm
