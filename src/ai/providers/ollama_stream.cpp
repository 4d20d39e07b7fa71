#include "ai/providers/ollama_stream.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "ai/json_scan.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"

namespace orvo::ai {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::ollama");
    return l;
}

struct Call {
    std::string name;
    json arguments = json::object();
};

struct Line {
    std::string content;
    std::vector<Call> calls;
    bool done = false;
};

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

bool read_line(const json& v, Line& out, std::string& error) {
    if (!v.is_object()) return fail(error, "invalid type: expected struct OllamaStreamResponse");
    if (auto done = v.find("done"); done != v.end()) {
        if (!done->is_boolean()) return fail(error, "invalid type for `done`: expected a boolean");
        out.done = done->get<bool>();
    }
    auto msg = v.find("message");
    if (msg == v.end() || msg->is_null()) return true;
    if (!msg->is_object()) return fail(error, "invalid type for `message`: expected struct OllamaResponseMessage");
    if (auto c = msg->find("content"); c != msg->end()) {
        if (!c->is_string()) return fail(error, "invalid type for `content`: expected a string");
        out.content = c->get<std::string>();
    }
    auto calls = msg->find("tool_calls");
    if (calls == msg->end() || calls->is_null()) return true;
    if (!calls->is_array()) return fail(error, "invalid type for `tool_calls`: expected a sequence");
    for (const auto& c : *calls) {
        if (!c.is_object()) return fail(error, "invalid type: expected struct OllamaToolCallIn");
        auto fn = c.find("function");
        if (fn == c.end()) return fail(error, "missing field `function`");
        if (!fn->is_object()) return fail(error, "invalid type for `function`: expected struct OllamaFunctionCallIn");
        auto name = fn->find("name");
        if (name == fn->end()) return fail(error, "missing field `name`");
        if (!name->is_string()) return fail(error, "invalid type for `name`: expected a string");
        Call call;
        call.name = name->get<std::string>();
        if (auto args = fn->find("arguments"); args != fn->end()) {
            if (!args->is_object()) return fail(error, "invalid type for `arguments`: expected a map");
            call.arguments = *args;
        }
        out.calls.push_back(std::move(call));
    }
    return true;
}

}  // namespace

OllamaStreamParser::OllamaStreamParser(Emit emit) : emit_(std::move(emit)) {}

void OllamaStreamParser::send(StreamEvent e) {
    if (gone_) return;
    if (!emit_(std::move(e))) gone_ = true;
}

void OllamaStreamParser::finish_with(StreamEvent e) {
    if (finished_) return;
    finished_ = true;
    send(std::move(e));
}

bool OllamaStreamParser::feed(std::string_view bytes) {
    if (finished_ || gone_) return false;
    lines_.feed(bytes, [this](std::string_view line) { return feed_line(line); });
    return !finished_ && !gone_;
}

bool OllamaStreamParser::feed_line(std::string_view raw) {
    if (finished_ || gone_) return false;
    if (!utf8_valid(raw)) {
        // Whole lines are decoded, so this is no character cut by a read:
        // the server sent bytes that are not UTF-8.
        finish_with(StreamEvent::failure("invalid utf8: invalid UTF-8 sequence in a line of " +
                                         std::to_string(raw.size()) + " bytes"));
        return false;
    }
    if (core::trim_unicode(raw).empty()) return true;
    auto parsed = core::parse_json_strict(raw);
    Line line;
    std::string error;
    if (!parsed) {
        error = parsed.error().message;
    } else {
        read_line(*parsed, line, error);
    }
    if (!error.empty()) {
        log().debug("failed to parse Ollama response: " + error + ", line: " + std::string(raw));
        return true;
    }
    if (!line.content.empty()) send(StreamEvent::text_delta(std::move(line.content)));
    for (auto& c : line.calls) {
        send(StreamEvent::tool(ToolCall{ids_.next(), std::move(c.name), std::move(c.arguments), std::nullopt}));
    }
    if (line.done) finish_with(StreamEvent::done(std::nullopt));
    return !finished_ && !gone_;
}

void OllamaStreamParser::end_of_body() { finish_with(StreamEvent::done(std::nullopt)); }

void OllamaStreamParser::read_failed(std::string_view error) {
    finish_with(StreamEvent::failure("stream read error: " + std::string(error)));
}

void OllamaStreamParser::cancelled() { finish_with(StreamEvent::failure("cancelled")); }

}  // namespace orvo::ai
