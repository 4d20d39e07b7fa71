#include "ai/providers/openai_request.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ai/history.h"
#include "core/json_write.h"

namespace orvo::ai {

using nlohmann::json;

namespace {

json text_message(std::string_view role, std::string_view content) {
    json m = json::object();
    m["role"] = role;
    m["content"] = content;
    return m;
}

json user_message(const Message& m) {
    if (!m.images) return text_message("user", m.content);
    json parts = json::array();
    if (!m.content.empty()) parts.push_back(json{{"text", m.content}, {"type", "text"}});
    for (const auto& img : *m.images) {
        std::string url = "data:";
        url += img.media_type;
        url += ";base64,";
        url += img.data;
        parts.push_back(json{{"image_url", json{{"detail", nullptr}, {"url", std::move(url)}}}, {"type", "image_url"}});
    }
    json out = json::object();
    out["role"] = "user";
    out["content"] = std::move(parts);
    return out;
}

}  // namespace

OpenAIBody build_openai_body(const ChatRequest& req, std::string_view default_model) {
    OpenAIBody out;
    const PairingSets sets = pairing_sets(req.messages);

    json messages = json::array();
    for (const auto& seg : split_system(req.system, req.cache_breakpoints)) {
        messages.push_back(text_message("system", seg.text));
    }

    for (const auto& m : req.messages) {
        if (m.role == "system") {
            if (!m.content.empty()) messages.push_back(text_message("system", m.content));
        } else if (m.role == "user") {
            if (m.images || !m.content.empty()) messages.push_back(user_message(m));
        } else if (m.role == "assistant") {
            json calls = json::array();
            if (m.tool_calls) {
                if (auto list = read_tool_calls(*m.tool_calls)) {
                    for (auto& c : *list) {
                        if (!sets.answered.contains(c.id)) {
                            ++out.skipped_orphans;
                            continue;
                        }
                        calls.push_back(json{{"function", json{{"arguments", core::dump_json(c.input)}, {"name", c.name}}},
                                             {"id", c.id},
                                             {"type", "function"}});
                    }
                }
            }
            if (m.content.empty() && calls.empty()) continue;
            json msg = text_message("assistant", m.content.empty() ? std::string_view(" ") : std::string_view(m.content));
            if (!calls.empty()) msg["tool_calls"] = std::move(calls);
            messages.push_back(std::move(msg));
        } else if (m.role == "tool") {
            if (!m.tool_results) continue;
            auto results = read_tool_results(*m.tool_results);
            if (!results) continue;
            for (auto& r : *results) {
                if (!sets.called.contains(r.tool_call_id)) continue;
                json msg = text_message("tool", r.content);
                msg["tool_call_id"] = r.tool_call_id;
                messages.push_back(std::move(msg));
            }
        }
    }

    out.model = req.model.empty() ? std::string(default_model) : req.model;
    json body = json::object();
    body["messages"] = std::move(messages);
    body["model"] = out.model;
    if (req.max_tokens > 0) body["max_completion_tokens"] = req.max_tokens;
    if (req.temperature > 0) body["temperature"] = req.temperature;
    body["stream"] = true;
    body["stream_options"] = json{{"include_usage", true}};
    if (!req.tools.empty()) {
        json tools = json::array();
        for (const auto& t : req.tools) {
            tools.push_back(json{{"function", json{{"description", t.description}, {"name", t.name}, {"parameters", t.input_schema}}},
                                 {"type", "function"}});
        }
        body["tools"] = std::move(tools);
    }
    if (req.metadata) {
        json meta = json::object();
        for (const auto& [k, v] : *req.metadata) meta[k] = v;
        body["metadata"] = std::move(meta);
    }
    switch (req.tool_choice.kind) {
        case ToolChoice::Kind::Auto: break;
        case ToolChoice::Kind::Any: body["tool_choice"] = "required"; break;
        case ToolChoice::Kind::None: body["tool_choice"] = "none"; break;
        case ToolChoice::Kind::NamedTool:
            body["tool_choice"] = json{{"function", json{{"name", req.tool_choice.name}}}, {"type", "function"}};
            break;
    }
    out.body = std::move(body);
    return out;
}

PayloadBreakdown payload_breakdown(const json& body) {
    PayloadBreakdown b;
    auto size = [](const json& v) { return core::dump_json(v).size(); };
    if (auto it = body.find("tools"); it != body.end() && it->is_array()) {
        b.tool_count = it->size();
        b.tools_chars = size(*it);
        std::vector<std::pair<std::string, std::size_t>> sizes;
        for (const auto& t : *it) {
            std::string name = "?";
            if (t.is_object()) {
                auto f = t.find("function");
                if (f != t.end() && f->is_object()) {
                    auto n = f->find("name");
                    if (n != f->end() && n->is_string()) name = n->get<std::string>();
                }
            }
            sizes.emplace_back(std::move(name), size(t));
        }
        std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (std::size_t i = 0; i < sizes.size() && i < 10; ++i) {
            if (i) b.top_tools += ' ';
            b.top_tools += sizes[i].first + "=" + std::to_string(sizes[i].second) + "c";
        }
    }
    if (auto it = body.find("messages"); it != body.end()) {
        b.messages_chars = size(*it);
        if (it->is_array()) {
            for (const auto& m : *it) {
                if (!m.is_object()) continue;
                auto r = m.find("role");
                if (r != m.end() && r->is_string() && r->get_ref<const std::string&>() == "system") {
                    b.system_chars = size(m);
                    break;
                }
            }
        }
    }
    b.total_chars = size(body);
    b.tools_tok_est = b.tools_chars / 4;
    b.system_tok_est = b.system_chars / 4;
    b.total_tok_est = b.total_chars / 4;
    return b;
}

std::string dump_file_name(const json& body, const PayloadBreakdown& b) {
    std::size_t messages = 0;
    if (auto it = body.find("messages"); it != body.end() && it->is_array()) messages = it->size();
    return "llm-m" + std::to_string(messages) + "-t" + std::to_string(b.tool_count) + "-" +
           std::to_string(b.total_chars) + "c.json";
}

ProviderError openai_http_error(long status, std::string_view body, std::string_view model, std::string_view url,
                                std::optional<std::chrono::seconds> retry_after) {
    std::string message(body);
    std::string code;
    {
        json parsed = json::parse(body, nullptr, false);
        if (parsed.is_object()) {
            auto e = parsed.find("error");
            if (e != parsed.end() && e->is_object()) {
                auto m = e->find("message");
                if (m != e->end() && m->is_string()) message = m->get<std::string>();
                auto c = e->find("code");
                if (c != e->end() && c->is_string()) code = c->get<std::string>();
            }
        }
    }
    auto has = [&](std::string_view needle) { return message.find(needle) != std::string::npos; };
    if (status == 401) return ProviderError::auth(message);
    if (status == 429 && code == "USAGE_LIMIT_EXCEEDED") {
        return ProviderError::api(code, "USAGE_LIMIT_EXCEEDED: " + message, false);
    }
    if (status == 429 || code == "rate_limit_exceeded" || has("rate limit") || has("429")) {
        return ProviderError::rate_limit(cut_for_log(message, 500), retry_after);
    }
    if (code == "authentication_error" || code == "invalid_api_key" || has("Incorrect API key") || has("unauthorized")) {
        return ProviderError::auth(message);
    }
    if (code == "context_length_exceeded" || is_context_overflow_text(message)) {
        return ProviderError::context_overflow(cut_for_log(message, 500));
    }
    std::string text = message + " (HTTP " + std::to_string(status) + " · model: " + std::string(model) + " · " +
                       std::string(url) + ")";
    return ProviderError::api(std::move(code), std::move(text), status >= 500);
}

std::optional<RateLimitInfo> openai_rate_limit(const HeaderLookup& headers) {
    auto text = [&](std::string_view name) -> std::optional<std::string> {
        auto v = headers(name);
        if (!v || !is_visible_ascii(*v)) return std::nullopt;
        return v;
    };
    auto u64 = [&](std::string_view name) -> std::optional<std::uint64_t> {
        auto v = headers(name);
        if (!v) return std::nullopt;
        return parse_header_u64(*v);
    };
    // A "-credits" header wins; its "-tokens" twin counts only when the
    // credits header is missing altogether.
    auto credits_or_tokens = [&](std::string_view base) -> std::optional<std::uint64_t> {
        const std::string credits = std::string(base) + "-credits";
        if (headers(credits)) return u64(credits);
        return u64(std::string(base) + "-tokens");
    };
    RateLimitInfo info;
    info.remaining_requests = u64("x-ratelimit-remaining-requests");
    if (auto v = headers("x-ratelimit-reset-requests")) info.reset_requests = parse_header_f64(*v);
    info.session_limit = credits_or_tokens("x-ratelimit-session-limit");
    info.session_remaining = credits_or_tokens("x-ratelimit-session-remaining");
    info.weekly_limit = credits_or_tokens("x-ratelimit-weekly-limit");
    info.weekly_remaining = credits_or_tokens("x-ratelimit-weekly-remaining");
    info.remaining_tokens = info.session_remaining ? info.session_remaining : u64("x-ratelimit-remaining-tokens");
    info.free_available = u64("x-budget-free-available");
    info.gift_available = u64("x-budget-gift-available");
    info.credits_cents = u64("x-budget-credits-cents");
    info.session_reset = text("x-ratelimit-session-reset");
    info.weekly_reset = text("x-ratelimit-weekly-reset");
    info.active_pool = text("x-budget-active-pool");
    const bool trigger = info.remaining_requests || info.remaining_tokens || info.session_limit ||
                         info.session_remaining || info.weekly_limit || info.weekly_remaining || info.free_available ||
                         info.gift_available || info.active_pool;
    if (!trigger) return std::nullopt;
    return info;
}

}  // namespace orvo::ai
