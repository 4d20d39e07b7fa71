#include "ai/providers/openai_stream.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/http_headers.h"
#include "ai/json_scan.h"
#include "core/json_reader.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/utf8.h"

namespace orvo::ai {

using nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::openai");
    return l;
}

// One completion chunk, read leniently: only the members the reader uses,
// each taken when it has the expected JSON type and ignored otherwise, so a
// service with its own enum values or without the optional bookkeeping
// members never loses the text of a chunk.
struct Fragment {
    std::optional<std::uint32_t> index;
    std::string id;
    bool has_function = false;
    std::string name;
    std::string arguments;
};

struct Choice {
    std::string content;
    std::vector<Fragment> fragments;
    std::optional<std::string> finish_reason;
};

struct Chunk {
    bool has_error = false;
    json error;
    bool has_metadata = false;
    json metadata;
    std::string model;
    std::size_t choice_count = 0;
    std::vector<Choice> choices;  // reused between chunks; the first choice_count count
    bool has_usage = false;
    TokenUsage usage;

    void reset() {
        has_error = has_metadata = has_usage = false;
        model.clear();
        choice_count = 0;
        usage = {};
    }
};

using Kind = JsonScan::Kind;

// A string member; any other kind is skipped and leaves `out` empty.
bool read_text(JsonScan& r, std::string& out, bool* present = nullptr) {
    if (r.peek() == Kind::String) {
        if (present) *present = true;
        return r.read_string(out);
    }
    out.clear();
    return r.skip_value();
}

// A non-negative integer; anything else (a sign, a fraction, another kind)
// gives none. Counts beyond 32 bits are held at the largest value.
bool read_count(JsonScan& r, std::optional<std::uint32_t>& out) {
    if (r.peek() != Kind::Number) return r.skip_value();
    std::string_view text;
    if (!r.number_text(text)) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return true;
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), 0xFFFFFFFFull);
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

template <class F>
bool each_member(JsonScan& r, F&& on_member) {
    if (!r.begin_object()) return false;
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key)) {
        if (!on_member(key)) return false;
    }
    return !r.failed();
}

template <class F>
bool each_element(JsonScan& r, F&& on_element) {
    if (!r.begin_array()) return false;
    bool first = true;
    for (std::size_t i = 0; r.next_element(first); ++i) {
        if (!on_element(i)) return false;
    }
    return !r.failed();
}

// Runs `fn` when the next value is of `kind`; skips it otherwise.
template <class F>
bool if_kind(JsonScan& r, Kind kind, F&& fn) {
    if (r.peek() != kind) return r.skip_value();
    return fn();
}

bool read_fragment(JsonScan& r, Fragment& f) {
    return each_member(r, [&](std::string_view key) -> bool {
        if (key == "index") return read_count(r, f.index);
        if (key == "id") return read_text(r, f.id);
        if (key == "function") {
            return if_kind(r, Kind::Object, [&] {
                f.has_function = true;
                return each_member(r, [&](std::string_view k2) -> bool {
                    if (k2 == "name") return read_text(r, f.name);
                    if (k2 == "arguments") return read_text(r, f.arguments);
                    return r.skip_value();
                });
            });
        }
        return r.skip_value();
    });
}

bool read_delta(JsonScan& r, Choice& c) {
    return each_member(r, [&](std::string_view key) -> bool {
        if (key == "content") return read_text(r, c.content);
        if (key == "tool_calls") {
            return if_kind(r, Kind::Array, [&] {
                c.fragments.clear();
                return each_element(r, [&](std::size_t i) -> bool {
                    return if_kind(r, Kind::Object, [&] {
                        Fragment& f = c.fragments.emplace_back();
                        if (!read_fragment(r, f)) return false;
                        if (!f.index) f.index = static_cast<std::uint32_t>(i);
                        return true;
                    });
                });
            });
        }
        return r.skip_value();
    });
}

bool read_choice(JsonScan& r, Choice& c) {
    return each_member(r, [&](std::string_view key) -> bool {
        if (key == "delta") return if_kind(r, Kind::Object, [&] { return read_delta(r, c); });
        if (key == "finish_reason") {
            std::string reason;
            bool present = false;
            if (!read_text(r, reason, &present)) return false;
            if (present) c.finish_reason = std::move(reason);
            else c.finish_reason.reset();
            return true;
        }
        return r.skip_value();
    });
}

bool read_usage(JsonScan& r, TokenUsage& u) {
    return each_member(r, [&](std::string_view key) -> bool {
        std::optional<std::uint32_t> v;
        if (key == "prompt_tokens") {
            if (!read_count(r, v)) return false;
            u.input_tokens = v.value_or(0);
            return true;
        }
        if (key == "completion_tokens") {
            if (!read_count(r, v)) return false;
            u.output_tokens = v.value_or(0);
            return true;
        }
        if (key == "prompt_tokens_details") {
            return if_kind(r, Kind::Object, [&] {
                return each_member(r, [&](std::string_view k2) -> bool {
                    if (k2 != "cached_tokens") return r.skip_value();
                    std::optional<std::uint32_t> cached;
                    if (!read_count(r, cached)) return false;
                    u.cache_read_input_tokens = cached.value_or(0);
                    return true;
                });
            });
        }
        return r.skip_value();
    });
}

// Parses a captured member value as a JSON value.
bool capture_json(JsonScan& r, json& out) {
    std::string_view text;
    if (!r.capture(text)) return false;
    auto v = core::parse_json(text);
    if (!v) return r.fail(v.error().text());
    out = std::move(*v);
    return true;
}

// The error text, or empty when the payload is a readable chunk.
std::string read_chunk(std::string_view payload, Chunk& c) {
    JsonScan r(payload);
    if (r.peek() != Kind::Object) {
        r.fail("invalid type, expected struct CreateChatCompletionStreamResponse");
        return r.error();
    }
    const bool ok = each_member(r, [&](std::string_view key) -> bool {
        if (key == "error") {
            c.has_error = true;
            return capture_json(r, c.error);
        }
        if (key == "provider_metadata") {
            c.has_metadata = true;
            return capture_json(r, c.metadata);
        }
        if (key == "model") return read_text(r, c.model);
        if (key == "choices") {
            return if_kind(r, Kind::Array, [&] {
                c.choice_count = 0;
                return each_element(r, [&](std::size_t) -> bool {
                    return if_kind(r, Kind::Object, [&] {
                        if (c.choices.size() <= c.choice_count) c.choices.emplace_back();
                        Choice& ch = c.choices[c.choice_count++];
                        ch.content.clear();
                        ch.fragments.clear();
                        ch.finish_reason.reset();
                        return read_choice(r, ch);
                    });
                });
            });
        }
        if (key == "usage") {
            return if_kind(r, Kind::Object, [&] {
                c.has_usage = true;
                c.usage = {};
                return read_usage(r, c.usage);
            });
        }
        return r.skip_value();
    });
    if (!ok || !r.finish()) return r.error().empty() ? std::string("invalid chunk") : r.error();
    return {};
}

std::string_view finish_reason_name(std::string_view wire) {
    if (wire == "stop") return "Stop";
    if (wire == "length") return "Length";
    if (wire == "tool_calls") return "ToolCalls";
    if (wire == "content_filter") return "ContentFilter";
    if (wire == "function_call") return "FunctionCall";
    return wire;
}

thread_local Chunk tl_chunk;

}  // namespace

ToolCall make_tool_call(std::string id, std::string name, std::string_view arguments, const core::Logger& log) {
    ToolCall call{std::move(id), std::move(name), json::object(), std::nullopt};
    if (arguments.empty()) return call;
    auto parsed = core::parse_json(arguments);
    if (parsed) {
        call.input = std::move(*parsed);
        return call;
    }
    call.invalid_input = std::string(arguments);
    log.warn("tool call arguments are not valid JSON",
           {{"id", call.id}, {"tool", call.name}, {"bytes", arguments.size()}, {"error", parsed.error().text()}});
    return call;
}

OpenAIStreamParser::OpenAIStreamParser(Emit emit) : emit_(std::move(emit)) {}

void OpenAIStreamParser::send(StreamEvent e) {
    if (gone_) return;
    if (!emit_(std::move(e))) gone_ = true;
}

bool OpenAIStreamParser::feed(std::string_view bytes) {
    if (complete_ || gone_) return false;
    lines_.feed(bytes, [this](std::string_view raw) { return on_line(raw); });
    return !complete_ && !gone_;
}

bool OpenAIStreamParser::feed_line(std::string_view line) {
    if (complete_ || gone_) return false;
    return on_line(line);
}

void OpenAIStreamParser::cancelled() {
    if (complete_) return;
    complete_ = true;
    send(StreamEvent::failure("cancelled"));
}

bool OpenAIStreamParser::on_line(std::string_view raw) {
    std::string_view line = raw;
    if (!utf8_valid(raw)) {
        scratch_ = core::to_utf8_lossy(raw);
        line = scratch_;
    }
    const SseLine l = classify_sse_line(line);
    switch (l.kind) {
        case SseLine::Kind::Other: unreadable_.note_other(line); break;
        case SseLine::Kind::Event: break;
        case SseLine::Kind::Done:
            finished_ = true;
            finish();
            break;
        case SseLine::Kind::Data: on_payload(l.value); break;
    }
    return !complete_ && !gone_;
}

void OpenAIStreamParser::on_payload(std::string_view payload) {
    Chunk& c = tl_chunk;
    c.reset();
    if (auto err = read_chunk(payload, c); !err.empty()) {
        log().warn("failed to parse SSE chunk", {{"error", err}, {"data", cut_for_log(payload)}});
        unreadable_.note(payload);
        return;
    }
    if (c.has_error) {
        in_stream_error(c.error);
        return;
    }
    if (c.has_metadata && c.metadata.is_object()) {
        std::map<std::string, std::string> meta;
        bool all_strings = true;
        for (auto it = c.metadata.begin(); it != c.metadata.end(); ++it) {
            if (!it.value().is_string()) {
                all_strings = false;
                break;
            }
            meta.emplace(it.key(), it.value().get<std::string>());
        }
        if (all_strings) provider_metadata_ = std::move(meta);
    }
    if (chunk_count_++ == 0) {
        log().debug("first stream chunk", {{"model", c.model}, {"choices", c.choice_count}});
    }
    for (std::size_t i = 0; i < c.choice_count && !gone_; ++i) {
        Choice& ch = c.choices[i];
        if (!ch.content.empty()) {
            ++text_chunks_;
            send(StreamEvent::text_delta(std::move(ch.content)));
        }
        for (auto& f : ch.fragments) {
            Pending& p = pending_[*f.index];
            if (!f.id.empty()) p.id = std::move(f.id);
            if (!f.has_function) continue;
            if (!f.name.empty() && !p.named) {
                p.name = std::move(f.name);
                p.named = true;
            }
            if (!f.arguments.empty() && !p.closed) {
                JsonScan whole(f.arguments);
                if (whole.skip_value() && whole.finish()) {
                    p.arguments = std::move(f.arguments);
                    p.closed = true;
                } else {
                    p.arguments += f.arguments;
                }
            }
        }
        if (ch.finish_reason) {
            log().debug("stream finished", {{"finish_reason", finish_reason_name(*ch.finish_reason)},
                                            {"text_chunks", text_chunks_},
                                            {"chunk_count", chunk_count_}});
            stop_reason_ = *ch.finish_reason;
            finished_ = true;
        }
    }
    if (c.has_usage) {
        send(StreamEvent::usage_event(c.usage));
        if (finished_) usage_after_finish_ = true;
    }
    // The answer is complete once its usage has come (services that honour
    // include_usage send it in a chunk of its own after the finish reason).
    if (finished_ && usage_after_finish_) finish();
}

void OpenAIStreamParser::in_stream_error(const json& error) {
    std::string message = "unknown provider error";
    std::string code, type;
    if (error.is_object()) {
        if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
        if (auto c = error.find("code"); c != error.end() && c->is_string()) code = c->get<std::string>();
        if (auto t = error.find("type"); t != error.end() && t->is_string()) type = t->get<std::string>();
    }
    log().warn("provider returned error in SSE stream",
               {{"error", message}, {"code", code}, {"error_type", type}, {"raw", cut_for_log(core::dump_json(error))}});
    send(StreamEvent::failure(std::move(message)));
    finished_ = true;
    error_reported_ = true;
    finish();
}

void OpenAIStreamParser::end_of_body() {
    if (complete_) return;
    finish();
}

void OpenAIStreamParser::read_failed(std::string_view error) {
    if (complete_) return;
    log().warn("stream read error", {{"error", error}});
    // After the finish reason the answer is whole; a connection that breaks
    // while we wait for the usage chunk loses only the usage.
    if (!finished_) {
        send(StreamEvent::failure("stream read error: " + std::string(error)));
        error_reported_ = true;
    }
    finish();
}

void OpenAIStreamParser::finish() {
    if (complete_) return;
    complete_ = true;
    // Not one chunk could be read: the body is not the event stream it
    // should be, which is no empty answer and no cut connection either.
    if (!error_reported_ && chunk_count_ == 0 && unreadable_.count() > 0) {
        log().warn("stream held no readable chunk", {{"unreadable_lines", unreadable_.count()}});
        send(StreamEvent::failure(unreadable_.error_text()));
        pending_.clear();
        return;
    }
    if (!finished_ && !error_reported_) {
        std::size_t calls = pending_.size();
        log().warn("stream truncated before completion (EOF with no finish_reason / [DONE])",
                   {{"chunk_count", chunk_count_}, {"text_chunks", text_chunks_}, {"tool_calls", calls}});
        send(StreamEvent::failure("stream truncated before completion (unexpected EOF before finish_reason)"));
        pending_.clear();
        return;
    }
    if (text_chunks_ == 0 && pending_.empty()) {
        log().warn("stream completed with no text and no tool calls", {{"finished", finished_}, {"chunk_count", chunk_count_}});
    }
    std::unordered_set<std::string> sent;
    for (auto& [index, p] : pending_) {
        if (p.id.empty() || p.name.empty() || sent.contains(p.id)) continue;
        sent.insert(p.id);
        send(StreamEvent::tool(make_tool_call(p.id, std::move(p.name), p.arguments, log())));
    }
    pending_.clear();
    send(StreamEvent::done(std::move(stop_reason_), std::move(provider_metadata_)));
}

}  // namespace orvo::ai
