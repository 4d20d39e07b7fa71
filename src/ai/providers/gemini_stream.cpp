#include "ai/providers/gemini_stream.h"

#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/utf8.h"

namespace orvo::ai {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::gemini");
    return l;
}

struct Part {
    bool is_call = false;
    std::string text;  // Text
    std::string name;  // FunctionCall
    json args = json::object();
};

struct Candidate {
    std::vector<Part> parts;
    std::optional<std::string> finish_reason;
};

struct Chunk {
    std::vector<Candidate> candidates;
    bool has_usage = false;
    std::int32_t prompt_tokens = 0;
    std::int32_t output_tokens = 0;
};

// The member `key`, or null when absent (null counts as absent).
const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

bool read_i32(const json* v, std::int32_t& out, std::string& error) {
    if (!v) return true;
    if (!v->is_number_integer()) return error = "invalid type: expected i32", false;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return error = "invalid value: integer out of range for i32", false;
        }
        out = static_cast<std::int32_t>(u);
        return true;
    }
    auto i = v->get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
        return error = "invalid value: integer out of range for i32", false;
    }
    out = static_cast<std::int32_t>(i);
    return true;
}

// A part is tried as a function call first, then as text.
bool read_part(const json& v, Part& out, std::string& error) {
    if (v.is_object()) {
        if (const json* fc = member(v, "functionCall"); fc && fc->is_object()) {
            const json* name = member(*fc, "name");
            auto args_it = fc->find("args");
            const bool args_ok = args_it == fc->end() || args_it->is_object();
            if (name && name->is_string() && args_ok) {
                out.is_call = true;
                out.name = name->get<std::string>();
                if (args_it != fc->end()) out.args = *args_it;
                return true;
            }
        }
        if (auto t = v.find("text"); t != v.end() && t->is_string()) {
            out.text = t->get<std::string>();
            return true;
        }
    }
    error = "data did not match any variant of untagged enum GeminiResponsePart";
    return false;
}

bool read_chunk(const json& v, Chunk& out, std::string& error) {
    if (!v.is_object()) return error = "invalid type: expected struct GeminiStreamChunk", false;
    if (const json* cands = member(v, "candidates")) {
        if (!cands->is_array()) return error = "invalid type: expected a sequence of candidates", false;
        for (const auto& c : *cands) {
            if (!c.is_object()) return error = "invalid type: expected struct GeminiCandidate", false;
            Candidate cand;
            if (const json* content = member(c, "content")) {
                if (!content->is_object()) return error = "invalid type: expected struct GeminiResponseContent", false;
                auto parts = content->find("parts");
                if (parts == content->end()) return error = "missing field `parts`", false;
                if (!parts->is_array()) return error = "invalid type: expected a sequence of parts", false;
                for (const auto& p : *parts) {
                    Part part;
                    if (!read_part(p, part, error)) return false;
                    cand.parts.push_back(std::move(part));
                }
            }
            if (const json* fr = member(c, "finishReason")) {
                if (!fr->is_string()) return error = "invalid type: expected a string finishReason", false;
                cand.finish_reason = fr->get<std::string>();
            }
            out.candidates.push_back(std::move(cand));
        }
    }
    if (const json* usage = member(v, "usageMetadata")) {
        if (!usage->is_object()) return error = "invalid type: expected struct GeminiUsageMetadata", false;
        out.has_usage = true;
        if (!read_i32(member(*usage, "promptTokenCount"), out.prompt_tokens, error)) return false;
        if (!read_i32(member(*usage, "candidatesTokenCount"), out.output_tokens, error)) return false;
    }
    return true;
}

std::uint32_t count(std::int32_t n) { return n > 0 ? static_cast<std::uint32_t>(n) : 0; }

}  // namespace

GeminiStreamParser::GeminiStreamParser(Emit emit) : emit_(std::move(emit)) {}

void GeminiStreamParser::send(StreamEvent e) {
    if (gone_) return;
    if (!emit_(std::move(e))) gone_ = true;
}

bool GeminiStreamParser::feed(std::string_view bytes) {
    if (finished_ || gone_) return false;
    lines_.feed(bytes, [this](std::string_view line) { return feed_line(line); });
    return !finished_ && !gone_;
}

bool GeminiStreamParser::feed_line(std::string_view raw) {
    if (finished_ || gone_) return false;
    const std::string line = core::is_valid_utf8(raw) ? std::string(raw) : core::to_utf8_lossy(raw);
    SseLine l = classify_sse_line(line);
    if (l.kind == SseLine::Kind::Done) {
        end_well();
    } else if (l.kind == SseLine::Kind::Data) {
        on_payload(l.value);
    } else if (l.kind == SseLine::Kind::Other) {
        unreadable_.note_other(line);
    }
    return !finished_ && !gone_;
}

void GeminiStreamParser::end_well() {
    stop();
    if (chunks_read_ == 0 && unreadable_.count() > 0) {
        log().warn("stream held no readable chunk", {{"unreadable_lines", unreadable_.count()}});
        send(StreamEvent::failure(unreadable_.error_text()));
        return;
    }
    send(StreamEvent::done(std::nullopt));
}

void GeminiStreamParser::on_payload(std::string_view payload) {
    auto parsed = core::parse_json_strict(payload);
    Chunk chunk;
    std::string error;
    if (!parsed) {
        error = parsed.error().message;
    } else if (read_chunk(*parsed, chunk, error)) {
        error.clear();
        // {"error": {...}} alone reads as an empty chunk; it is still the
        // service reporting a failure, not an empty answer.
        if (chunk.candidates.empty() && !chunk.has_usage && parsed->contains("error")) error = "error object";
    }
    if (!error.empty()) {
        // Not a chunk: an error object from the service ends the answer.
        auto generic = parsed ? std::move(parsed) : core::parse_json(payload);
        if (generic && generic->is_object() && generic->contains("error")) {
            std::string message = "Gemini API error";
            const json& e = (*generic)["error"];
            if (e.is_object()) {
                auto m = e.find("message");
                if (m != e.end() && m->is_string()) message = m->get<std::string>();
            }
            send(StreamEvent::failure(std::move(message)));
            stop();
            return;
        }
        log().debug("failed to parse Gemini chunk", {{"error", error}});
        unreadable_.note(payload);
        return;
    }
    ++chunks_read_;

    for (auto& cand : chunk.candidates) {
        for (auto& part : cand.parts) {
            if (part.is_call) {
                send(StreamEvent::tool(ToolCall{ids_.next(), std::move(part.name), std::move(part.args), std::nullopt}));
            } else if (!part.text.empty()) {
                send(StreamEvent::text_delta(std::move(part.text)));
            }
        }
        if (!cand.finish_reason) continue;
        if (*cand.finish_reason == "STOP") {
            send(StreamEvent::done("end_turn"));
            stop();
            return;
        }
        if (*cand.finish_reason == "MAX_TOKENS") {
            send(StreamEvent::done("max_tokens"));
            stop();
            return;
        }
        if (*cand.finish_reason == "SAFETY") {
            send(StreamEvent::failure("Response blocked by safety filters"));
            stop();
            return;
        }
    }
    if (chunk.has_usage) {
        TokenUsage u;
        u.input_tokens = count(chunk.prompt_tokens);
        u.output_tokens = count(chunk.output_tokens);
        send(StreamEvent::usage_event(u));
    }
}

void GeminiStreamParser::end_of_body() {
    if (finished_) return;
    end_well();
}

void GeminiStreamParser::read_failed(std::string_view error) {
    if (finished_) return;
    stop();
    log().warn("Gemini stream read error", {{"error", error}});
    send(StreamEvent::failure("stream error: " + std::string(error)));
    send(StreamEvent::done(std::nullopt));
}

void GeminiStreamParser::cancelled() {
    if (finished_) return;
    stop();
    send(StreamEvent::failure("cancelled"));
}

}  // namespace orvo::ai
