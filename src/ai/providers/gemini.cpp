#include "ai/providers/gemini.h"

#include <cmath>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "ai/http.h"
#include "ai/http_headers.h"
#include "ai/image_data.h"
#include "ai/providers/gemini_stream.h"
#include "core/json_reader.h"
#include "core/json_write.h"
#include "core/log.h"

namespace orvo::ai {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::gemini");
    return l;
}

json text_part(const std::string& text) { return json{{"text", text}}; }

json inline_part(const std::string& media_type, const std::string& data) {
    return json{{"inlineData", {{"mimeType", media_type}, {"data", data}}}};
}

// The name of the call `id` in the first assistant message that holds it.
std::string call_name(const std::vector<Message>& messages, const std::string& id) {
    for (const Message& m : messages) {
        if (m.role != "assistant" || !m.tool_calls) continue;
        auto calls = read_tool_calls(*m.tool_calls);
        if (!calls) continue;
        for (const auto& c : *calls) {
            if (c.id == id) return c.name;
        }
    }
    return "unknown";
}

}  // namespace

GeminiProvider::GeminiProvider(std::string api_key, std::string model, std::string base_url)
    : api_key_(std::move(api_key)), model_(std::move(model)), base_url_(std::move(base_url)) {}

std::shared_ptr<GeminiProvider> new_gemini_provider(std::string api_key, std::string model, std::string base_url) {
    if (base_url.empty()) base_url = gemini_public_base_url;
    return std::make_shared<GeminiProvider>(std::move(api_key), std::move(model), std::move(base_url));
}

json to_gemini_schema(const json& schema) {
    if (!schema.is_object()) return json{{"type", "OBJECT"}};
    json out = json::object();
    std::string type = "OBJECT";
    if (auto it = schema.find("type"); it != schema.end() && it->is_string()) {
        type.clear();
        for (char c : it->get<std::string>()) type += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        static const std::unordered_set<std::string> known{"STRING", "NUMBER", "INTEGER", "BOOLEAN", "ARRAY", "OBJECT"};
        if (!known.contains(type)) type = "STRING";
    }
    out["type"] = type;
    if (auto it = schema.find("description"); it != schema.end() && it->is_string()) out["description"] = *it;
    if (auto it = schema.find("enum"); it != schema.end() && it->is_array()) {
        json values = json::array();
        for (const auto& v : *it) {
            if (v.is_string()) values.push_back(v);
        }
        out["enum"] = std::move(values);
    }
    if (auto it = schema.find("properties"); it != schema.end() && it->is_object()) {
        json props = json::object();
        for (const auto& [name, sub] : it->items()) props[name] = to_gemini_schema(sub);
        out["properties"] = std::move(props);
    }
    if (auto it = schema.find("required"); it != schema.end() && it->is_array()) {
        json names = json::array();
        for (const auto& v : *it) {
            if (v.is_string()) names.push_back(v);
        }
        out["required"] = std::move(names);
    }
    if (auto it = schema.find("items"); it != schema.end()) out["items"] = to_gemini_schema(*it);
    return out;
}

GeminiBody build_gemini_body(const ChatRequest& req, const std::string& default_model) {
    GeminiBody out;
    out.model = req.model.empty() ? default_model : req.model;

    std::unordered_set<std::string> answered;
    for (const Message& m : req.messages) {
        if (m.role != "tool" || !m.tool_results) continue;
        if (auto results = read_tool_results(*m.tool_results)) {
            for (const auto& r : *results) answered.insert(r.tool_call_id);
        }
    }

    // Step one: one content per message that has parts.
    std::vector<std::pair<std::string, json>> converted;
    for (const Message& m : req.messages) {
        json parts = json::array();
        std::string role;
        if (m.role == "user") {
            role = "user";
            if (!m.content.empty()) parts.push_back(text_part(m.content));
            if (m.images) {
                for (const auto& img : *m.images) parts.push_back(inline_part(img.media_type, img.data));
            }
        } else if (m.role == "assistant") {
            role = "model";
            if (!m.content.empty()) parts.push_back(text_part(m.content));
            if (m.tool_calls && !answered.empty()) {
                if (auto calls = read_tool_calls(*m.tool_calls)) {
                    for (const auto& c : *calls) {
                        if (!answered.contains(c.id)) continue;
                        parts.push_back(
                            json{{"functionCall",
                                  {{"name", c.name}, {"args", c.input->is_object() ? *c.input : json::object()}}}});
                    }
                }
            }
        } else if (m.role == "tool") {
            role = "user";
            if (m.tool_results) {
                if (auto results = read_tool_results(*m.tool_results)) {
                    for (const auto& r : *results) {
                        parts.push_back(json{{"functionResponse",
                                              {{"name", call_name(req.messages, r.tool_call_id)},
                                               {"response", {{"result", r.content}}}}}});
                        if (r.image_url) {
                            if (auto img = decode_data_url(*r.image_url)) parts.push_back(inline_part(img->media_type, img->data));
                        }
                    }
                }
            }
        }
        if (!role.empty() && !parts.empty()) converted.emplace_back(role, std::move(parts));
    }

    // Step two: a user turn first, and neighbours of one role merged.
    json contents = json::array();
    if (!converted.empty() && converted.front().first != "user") {
        contents.push_back(json{{"role", "user"}, {"parts", json::array({text_part("Continue.")})}});
    }
    for (auto& [role, parts] : converted) {
        if (!contents.empty() && contents.back()["role"] == role) {
            for (auto& p : parts) contents.back()["parts"].push_back(std::move(p));
        } else {
            contents.push_back(json{{"role", role}, {"parts", std::move(parts)}});
        }
    }
    out.content_count = contents.size();

    json body = json::object();
    body["contents"] = std::move(contents);
    if (!req.system.empty()) body["system_instruction"] = json{{"parts", json::array({text_part(req.system)})}};
    if (!req.tools.empty()) {
        json decls = json::array();
        for (const auto& t : req.tools) {
            decls.push_back(json{{"name", t.name}, {"description", t.description}, {"parameters", to_gemini_schema(t.input_schema)}});
        }
        body["tools"] = json::array({json{{"functionDeclarations", std::move(decls)}}});
    }
    switch (req.tool_choice.kind) {
        case ToolChoice::Kind::Auto: break;
        case ToolChoice::Kind::Any: body["toolConfig"] = json{{"functionCallingConfig", {{"mode", "ANY"}}}}; break;
        case ToolChoice::Kind::NamedTool:
            body["toolConfig"] = json{{"functionCallingConfig",
                                       {{"mode", "ANY"}, {"allowedFunctionNames", json::array({req.tool_choice.name})}}}};
            break;
        case ToolChoice::Kind::None: body["toolConfig"] = json{{"functionCallingConfig", {{"mode", "NONE"}}}}; break;
    }
    json gen = json::object();
    if (req.temperature > 0) gen["temperature"] = std::isfinite(req.temperature) ? json(req.temperature) : json(nullptr);
    if (req.max_tokens > 0) gen["maxOutputTokens"] = req.max_tokens;
    if (!gen.empty()) body["generationConfig"] = std::move(gen);
    out.body = std::move(body);
    return out;
}

std::string gemini_stream_url(std::string_view base_url, std::string_view model) {
    std::string url(base_url);
    url += "/v1beta/models/";
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : model) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    url += ":streamGenerateContent?alt=sse";
    return url;
}

ProviderError gemini_http_error(int status, std::string_view body, std::optional<std::chrono::seconds> retry_after) {
    log().warn("Gemini HTTP error", {{"status", status}, {"body", body}});
    std::string message(body);
    if (auto v = core::parse_json(body); v && v->is_object()) {
        auto e = v->find("error");
        if (e != v->end() && e->is_object()) {
            auto m = e->find("message");
            if (m != e->end() && m->is_string()) message = m->get<std::string>();
        }
    }
    if (status == 401 || status == 403) return ProviderError::auth(std::move(message));
    if (status == 429) return ProviderError::rate_limit(cut_for_log(message, 500), retry_after);
    if (is_context_overflow_text(message)) return ProviderError::context_overflow(cut_for_log(message, 500));
    return ProviderError::api(std::to_string(status), std::move(message), status >= 500);
}

StreamResult GeminiProvider::stream(const ChatRequest& req) {
    GeminiBody built = build_gemini_body(req, model_);
    log().info("sending Gemini request",
               {{"model", built.model}, {"contents", built.content_count}, {"tools", req.tools.size()}});
    if (!is_valid_header_value(api_key_)) {
        return std::unexpected(ProviderError::request("the API key is not a valid header value"));
    }

    StreamExchange ex;
    ex.client = build_streaming_client();
    ex.request.method = "POST";
    if (req.cancel) ex.request.cancel = *req.cancel;
    ex.request.read_timeout = read_limit_;
    ex.request.url = gemini_stream_url(base_url_, built.model);
    // The key goes in a header: a URL ends up in proxy and access logs.
    ex.request.headers.add("x-goog-api-key", api_key_);
    ex.request.headers.add("Content-Type", "application/json");
    ex.request.body = core::dump_json(built.body);
    ex.transport_error = [](const net::HttpError& e) { return ProviderError::request(e.message); };
    ex.http_error = [](int status, std::string_view body, const HeaderLookup& headers) {
        return gemini_http_error(status, body, retry_after_header(headers));
    };

    return run_stream_exchange(std::move(ex), [](std::function<bool(StreamEvent)> emit) {
        return std::make_unique<GeminiStreamParser>(std::move(emit));
    });
}

}  // namespace orvo::ai
