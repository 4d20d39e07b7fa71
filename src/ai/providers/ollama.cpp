#include "ai/providers/ollama.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "ai/http.h"
#include "ai/providers/ollama_stream.h"
#include "core/log.h"

namespace orvo::ai {

namespace {

using ojson = nlohmann::ordered_json;

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::ollama");
    return l;
}

ojson message(std::string_view role, const std::string& content) {
    ojson m = ojson::object();
    m["role"] = role;
    m["content"] = content;
    return m;
}

// The same value with its members kept in their (sorted) order.
ojson ordered(const nlohmann::json& v) {
    if (v.is_object()) {
        ojson o = ojson::object();
        for (const auto& [k, sub] : v.items()) o[k] = ordered(sub);
        return o;
    }
    if (v.is_array()) {
        ojson a = ojson::array();
        for (const auto& sub : v) a.push_back(ordered(sub));
        return a;
    }
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return v.get<double>();
    return nullptr;
}

}  // namespace

OllamaProvider::OllamaProvider(std::string base_url, std::string model, std::shared_ptr<net::HttpClient> client)
    : base_url_(std::move(base_url)), model_(std::move(model)), client_(std::move(client)) {}

std::shared_ptr<OllamaProvider> new_ollama_provider(std::string base_url, std::string model) {
    if (base_url.empty()) base_url = ollama_default_base_url;
    if (model.empty()) model = ollama_default_model;
    net::HttpClient::Options o;
    // Local models can take long over an answer: the limit bounds each wait
    // for data, not the whole answer.
    o.read_timeout = std::chrono::seconds(300);
    return std::make_shared<OllamaProvider>(std::move(base_url), std::move(model), std::make_shared<net::HttpClient>(o));
}

OllamaBody build_ollama_body(const ChatRequest& req, const std::string& default_model) {
    OllamaBody out;
    out.model = req.model.empty() ? default_model : req.model;

    ojson messages = ojson::array();
    if (!req.system.empty()) messages.push_back(message("system", req.system));

    std::unordered_set<std::string> answered;
    // The tool each call id named: a result is sent under its tool's name so
    // that the model can tell parallel results apart.
    std::unordered_map<std::string, std::string> tool_of_call;
    for (const Message& m : req.messages) {
        if (m.role == "assistant" && m.tool_calls) {
            if (auto calls = read_tool_calls(*m.tool_calls)) {
                for (const auto& c : *calls) tool_of_call.emplace(c.id, c.name);
            }
        }
        if (m.role != "tool" || !m.tool_results) continue;
        if (auto results = read_tool_results(*m.tool_results)) {
            for (const auto& r : *results) answered.insert(r.tool_call_id);
        }
    }

    for (const Message& m : req.messages) {
        if (m.role == "user") {
            ojson u = message("user", m.content);
            if (m.images) {
                ojson images = ojson::array();
                for (const auto& img : *m.images) images.push_back(img.data);
                u["images"] = std::move(images);
            }
            messages.push_back(std::move(u));
        } else if (m.role == "tool") {
            if (!m.tool_results) continue;
            if (auto results = read_tool_results(*m.tool_results)) {
                for (const auto& r : *results) {
                    ojson t = message("tool", r.content);
                    if (auto it = tool_of_call.find(r.tool_call_id); it != tool_of_call.end()) t["tool_name"] = it->second;
                    messages.push_back(std::move(t));
                }
            }
        } else if (m.role == "system") {
            messages.push_back(message("system", m.content));
        } else if (m.role == "assistant") {
            ojson calls = ojson::array();
            if (m.tool_calls) {
                if (auto read = read_tool_calls(*m.tool_calls)) {
                    for (const auto& c : *read) {
                        if (!answered.contains(c.id)) continue;
                        ojson fn = ojson::object();
                        fn["name"] = c.name;
                        fn["arguments"] = c.input->is_object() ? ordered(*c.input) : ojson::object();
                        ojson call = ojson::object();
                        call["function"] = std::move(fn);
                        calls.push_back(std::move(call));
                    }
                }
            }
            if (m.content.empty() && calls.empty()) continue;
            ojson a = message("assistant", m.content);
            if (!calls.empty()) a["tool_calls"] = std::move(calls);
            messages.push_back(std::move(a));
        }
    }
    out.message_count = messages.size();

    ojson body = ojson::object();
    body["model"] = out.model;
    body["messages"] = std::move(messages);
    body["stream"] = true;
    ojson options = ojson::object();
    if (req.temperature > 0) options["temperature"] = std::isfinite(req.temperature) ? ojson(req.temperature) : ojson(nullptr);
    if (req.max_tokens > 0) options["num_predict"] = req.max_tokens;
    if (!options.empty()) body["options"] = std::move(options);
    if (!req.tools.empty()) {
        ojson tools = ojson::array();
        for (const auto& t : req.tools) {
            if (!t.input_schema->is_object()) continue;
            ojson params = ojson::object();
            params["type"] = "object";
            if (auto it = t.input_schema->find("properties"); it != t.input_schema->end()) {
                params["properties"] = ordered(*it);
            }
            if (auto it = t.input_schema->find("required"); it != t.input_schema->end() && it->is_array()) {
                ojson names = ojson::array();
                for (const auto& v : *it) {
                    if (v.is_string()) names.push_back(v.get<std::string>());
                }
                params["required"] = std::move(names);
            }
            ojson fn = ojson::object();
            fn["name"] = t.name;
            fn["description"] = t.description;
            fn["parameters"] = std::move(params);
            ojson tool = ojson::object();
            tool["type"] = "function";
            tool["function"] = std::move(fn);
            tools.push_back(std::move(tool));
        }
        body["tools"] = std::move(tools);
    }
    out.body = body.dump(-1, ' ', false, ojson::error_handler_t::replace);
    return out;
}

StreamResult OllamaProvider::stream(const ChatRequest& req) {
    OllamaBody built = build_ollama_body(req, model_);
    log().info("sending Ollama request",
               {{"model", built.model}, {"messages", built.message_count}, {"tools", req.tools.size()}});

    StreamExchange ex;
    ex.client = client_;
    ex.request.method = "POST";
    if (req.cancel) ex.request.cancel = *req.cancel;
    ex.request.url = base_url_ + "/api/chat";
    ex.request.headers.add("content-type", "application/json");
    ex.request.body = std::move(built.body);
    ex.transport_error = [](const net::HttpError& e) { return ProviderError::request("Ollama unavailable: " + e.message); };
    ex.http_error = [](int status, std::string_view body, const HeaderLookup&) {
        return ProviderError::api(std::to_string(status), std::string(body), status >= 500);
    };

    return run_stream_exchange(std::move(ex), [](std::function<bool(StreamEvent)> emit) {
        return std::make_unique<OllamaStreamParser>(std::move(emit));
    });
}

}  // namespace orvo::ai
