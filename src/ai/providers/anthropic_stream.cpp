/*
 * Turns the server-sent events of a Messages answer into the program's StreamEvents. Bytes are cut
 * into lines, each data line is read into an Event, and on_payload acts on its type; text goes out
 * at once, while thinking blocks and tool calls are gathered across events and sent whole when
 * their block stops. Two flags steer the parser: `complete_`, set by the first ending, and
 * `gone_`, set when the receiver wants no more. Whoever feeds it must also report how the body
 * ended, through end_of_body, read_failed or cancelled, so that an answer without message_stop is
 * not taken for a finished one.
 */
#include "ai/providers/anthropic_stream.h"

#include <initializer_list>

#include "ai/http_headers.h"
#include "ai/providers/openai_stream.h"
#include "ai/json_scan.h"
#include "core/log.h"

namespace orvo::ai {


namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::anthropic");
    return l;
}

// An empty optional means the service did not give the count, which read_usage keeps apart from a
// given 0; to_usage drops the difference.
struct Usage4 {
    std::optional<std::uint32_t> input, output, cache_creation, cache_read;
};

// One flat record for all event types. The has_ flags tell that the object was present and not
// null, so an empty object can be told from a missing one.
struct Event {
    std::string type;
    bool has_message_usage = false;
    Usage4 message_usage;
    bool has_block = false;
    std::string block_type;
    std::optional<std::string> block_id, block_name, block_data, block_signature;
    bool has_delta = false;
    std::optional<std::string> delta_type, text, partial_json, thinking, stop_reason, signature;
    bool has_usage = false;
    Usage4 usage;
    bool has_error = false;
    std::string error_message;
};

using Kind = JsonScan::Kind;

// Walks an object strictly: a listed member given twice fails with
// "duplicate field `k`", unlisted members are skipped, and at the end the
// first required member that is missing fails with "missing field `k`".
template <class F>
bool strict_object(JsonScan& r, std::initializer_list<std::string_view> keys,
                   std::initializer_list<std::string_view> required, F&& on_member) {
    if (r.peek() != Kind::Object) return r.fail("invalid type, expected a map");
    if (!r.begin_object()) return false;
    // One bit per entry of `keys`, so a list may hold at most 32 names; the longest one here has
    // six.
    std::uint32_t seen = 0;
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key)) {
        int index = -1, i = 0;
        for (auto k : keys) {
            if (k == key) {
                index = i;
                break;
            }
            ++i;
        }
        // Members the parser does not know are stepped over, so new ones added by the service do
        // no harm. They are not recorded in `seen`, so a repeated one is no error.
        if (index < 0) {
            if (!r.skip_value()) return false;
            continue;
        }
        if (seen & (1u << index)) return r.fail("duplicate field `" + std::string(key) + "`");
        seen |= 1u << index;
        // The callback gets the member's position in `keys`, so the case numbers in the callers'
        // switches must follow the order of their lists. Adding a name in the middle means
        // renumbering the cases.
        if (!on_member(static_cast<std::size_t>(index))) return false;
    }
    // next_key also returns false on broken input, so the end of the loop alone does not prove
    // that the object was closed.
    if (r.failed()) return false;
    // A required name must also be listed in `keys`; one that is not would never be reported as
    // missing.
    for (auto req : required) {
        int i = 0;
        for (auto k : keys) {
            if (k == req && !(seen & (1u << i))) return r.fail("missing field `" + std::string(req) + "`");
            ++i;
        }
    }
    return true;
}

// Null leaves `out` empty, while "" gives a present but empty string.
bool opt_string(JsonScan& r, std::optional<std::string>& out) {
    if (r.peek() == Kind::Null) {
        out.reset();
        return r.read_null();
    }
    return r.read_string(out.emplace());
}

bool read_u32(JsonScan& r, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!r.read_unsigned(v)) return false;
    // The value is read with 64 bits first so that one too large is refused instead of wrapping:
    // 4294967295 passes, while 4294967296 would otherwise turn into 0.
    if (v > 0xFFFFFFFFull) return r.fail("invalid value: " + std::to_string(v) + ", expected u32");
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool opt_u32(JsonScan& r, std::optional<std::uint32_t>& out) {
    if (r.peek() == Kind::Null) {
        out.reset();
        return r.read_null();
    }
    return read_u32(r, out.emplace());
}

// Calls `fn` unless the value is null (an absent optional member).
template <class F>
bool unless_null(JsonScan& r, F&& fn) {
    if (r.peek() == Kind::Null) return r.read_null();
    return fn();
}

// With `strict_counts`, used for message_start, the input and output counts must be there and must
// not be null. Without it, used for message_delta, each count may be missing, as that event may
// name only the output tokens.
bool read_usage(JsonScan& r, Usage4& u, bool strict_counts) {
    auto on = [&](std::size_t key) -> bool {
        switch (key) {
            case 0: return strict_counts ? read_u32(r, u.input.emplace()) : opt_u32(r, u.input);
            case 1: return strict_counts ? read_u32(r, u.output.emplace()) : opt_u32(r, u.output);
            case 2: return opt_u32(r, u.cache_creation);
            default: return opt_u32(r, u.cache_read);
        }
    };
    // The list is a named variable so that its backing array lives until the function returns, and
    // both calls below can use it.
    const std::initializer_list<std::string_view> keys{"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                                       "cache_read_input_tokens"};
    if (strict_counts) return strict_object(r, keys, {"input_tokens", "output_tokens"}, on);
    return strict_object(r, keys, {}, on);
}

// The error text, or empty when the payload is a readable event.
std::string read_event(std::string_view payload, Event& e) {
    JsonScan r(payload);
    const bool ok = strict_object(
        r, {"type", "message", "content_block", "delta", "usage", "error"}, {"type"}, [&](std::size_t key) -> bool {
            switch (key) {
                case 0: return r.read_string(e.type);
                case 1:
                    return unless_null(r, [&] {
                        // Of the whole message object only the usage is kept; its other members
                        // are skipped.
                        return strict_object(r, {"usage"}, {}, [&](std::size_t) {
                            return unless_null(r, [&] {
                                e.has_message_usage = true;
                                return read_usage(r, e.message_usage, true);
                            });
                        });
                    });
                case 2:
                    return unless_null(r, [&] {
                        e.has_block = true;
                        return strict_object(r, {"type", "id", "name", "data", "signature"}, {"type"},
                                             [&](std::size_t k) -> bool {
                                                 switch (k) {
                                                     case 0: return r.read_string(e.block_type);
                                                     case 1: return opt_string(r, e.block_id);
                                                     case 2: return opt_string(r, e.block_name);
                                                     case 3: return opt_string(r, e.block_data);
                                                     default: return opt_string(r, e.block_signature);
                                                 }
                                             });
                    });
                case 3:
                    return unless_null(r, [&] {
                        e.has_delta = true;
                        return strict_object(r, {"type", "text", "partial_json", "thinking", "stop_reason", "signature"}, {},
                                             [&](std::size_t k) -> bool {
                                                 switch (k) {
                                                     case 0: return opt_string(r, e.delta_type);
                                                     case 1: return opt_string(r, e.text);
                                                     case 2: return opt_string(r, e.partial_json);
                                                     case 3: return opt_string(r, e.thinking);
                                                     case 4: return opt_string(r, e.stop_reason);
                                                     default: return opt_string(r, e.signature);
                                                 }
                                             });
                    });
                case 4:
                    return unless_null(r, [&] {
                        e.has_usage = true;
                        return read_usage(r, e.usage, false);
                    });
                default:
                    return unless_null(r, [&] {
                        e.has_error = true;
                        return strict_object(r, {"message"}, {"message"},
                                             [&](std::size_t) { return r.read_string(e.error_message); });
                    });
            }
        });
    // finish() runs after the object so that text following it is also an error. An empty result
    // means success to the caller, so a failure without words gets a fixed text.
    if (!ok || !r.finish()) return r.error().empty() ? std::string("invalid event") : r.error();
    return {};
}

TokenUsage to_usage(const Usage4& u) {
    TokenUsage t;
    t.input_tokens = u.input.value_or(0);
    t.output_tokens = u.output.value_or(0);
    t.cache_creation_input_tokens = u.cache_creation.value_or(0);
    t.cache_read_input_tokens = u.cache_read.value_or(0);
    return t;
}

}  // namespace

AnthropicStreamParser::AnthropicStreamParser(Emit emit) : emit_(std::move(emit)) {}

// Once the receiver has refused an event nothing more is sent, not even the ending.
void AnthropicStreamParser::send(StreamEvent e) {
    if (gone_) return;
    if (!emit_(std::move(e))) gone_ = true;
}

// The first ending wins: after message_stop, a later end_of_body, read_failed or cancelled changes
// nothing. The flag is set before the event goes out, so a further ending attempted during the
// send is ignored too.
void AnthropicStreamParser::end_with(StreamEvent e) {
    if (complete_) return;
    complete_ = true;
    send(std::move(e));
}

// A false result tells the caller to stop reading, either because the answer has ended or because
// the receiver is gone. Bytes fed after that are ignored.
bool AnthropicStreamParser::feed(std::string_view bytes) {
    if (complete_ || gone_) return false;
    lines_.feed(bytes, [this](std::string_view raw) { return on_line(raw); });
    return !complete_ && !gone_;
}

// Takes a line that is already whole and so goes past the line buffer that `feed` uses.
bool AnthropicStreamParser::feed_line(std::string_view line) {
    if (complete_ || gone_) return false;
    return on_line(line);
}

void AnthropicStreamParser::cancelled() { end_with(StreamEvent::failure("cancelled")); }

bool AnthropicStreamParser::on_line(std::string_view raw) {
    if (!utf8_valid(raw)) {
        // Lines are cut on bytes, so this is no character split by a read:
        // the service sent bytes that are not UTF-8.
        end_with(StreamEvent::failure("invalid utf8: invalid UTF-8 sequence in a line of " + std::to_string(raw.size()) +
                                      " bytes"));
        return false;
    }
    const SseLine l = classify_sse_line(raw);
    if (l.kind == SseLine::Kind::Done) {
        // An end mark does not turn a malformed stream into a normal end; the unreadable lines are
        // reported as the failure.
        end_with(malformed() ? StreamEvent::failure(unreadable_.error_text()) : StreamEvent::done(stop_reason_));
    } else if (l.kind == SseLine::Kind::Data) {
        on_payload(l.value);
    } else if (l.kind == SseLine::Kind::Other) {
        // A stray line does not end the stream. It is only noted, to serve in the error text if
        // the stream proves malformed.
        unreadable_.note_other(raw);
    }
    return !complete_ && !gone_;
}

void AnthropicStreamParser::on_payload(std::string_view payload) {
    Event e;
    // One unreadable payload is noted and skipped, and the stream goes on with the next line.
    // Fields already filled in `e` are thrown away with it.
    if (auto err = read_event(payload, e); !err.empty()) {
        // The level is tested first so that the text is not put together for nothing.
        if (log().enabled(core::LogLevel::Debug)) {
            log().debug("failed to parse Anthropic event: " + err + ", data: " + cut_for_log(payload));
        }
        unreadable_.note(payload);
        return;
    }
    // Each event that could be read counts, including types with no branch below, such as "ping".
    ++events_read_;
    const std::string& type = e.type;
    if (type == "message_start") {
        if (e.has_message_usage) send(StreamEvent::usage_event(to_usage(e.message_usage)));
    } else if (type == "content_block_start") {
        if (!e.has_block) return;
        if (e.block_type == "tool_use") {
            // The start event gives only the id and the name; the input follows in pieces. Just
            // one tool call is held at a time, so it must be closed by content_block_stop before
            // the next one starts.
            tool_id_ = e.block_id.value_or("");
            tool_name_ = e.block_name.value_or("");
            tool_input_.clear();
        } else if (e.block_type == "thinking") {
            block_ = Block::Thinking;
            thinking_ = {};
            // The signature usually arrives later in signature_delta events, which are added to
            // what is set here.
            thinking_.signature = e.block_signature.value_or("");
        } else if (e.block_type == "redacted_thinking") {
            block_ = Block::Redacted;
            thinking_ = {};
            thinking_.redacted = e.block_data.value_or("");
        }
    } else if (type == "content_block_delta") {
        if (!e.has_delta || !e.delta_type) return;
        const std::string& dt = *e.delta_type;
        if (dt == "text_delta") {
            if (e.text) send(StreamEvent::text_delta(std::move(*e.text)));
        } else if (dt == "thinking_delta") {
            if (e.thinking) {
                // The piece is added to the stored block before it is moved into the event; the
                // other way round, the stored text would lose it. The receiver gets the text live
                // and the whole block again at the stop.
                if (block_ == Block::Thinking) thinking_.thinking += *e.thinking;
                send(StreamEvent::thinking_delta(std::move(*e.thinking)));
            }
        } else if (dt == "signature_delta") {
            if (e.signature && block_ == Block::Thinking) thinking_.signature += *e.signature;
        } else if (dt == "input_json_delta") {
            // A piece is seldom valid JSON by itself: {"pa and th":1} make sense only once joined,
            // so nothing is parsed before the block stops.
            if (e.partial_json) tool_input_ += *e.partial_json;
        }
    } else if (type == "content_block_stop") {
        if (block_ != Block::None) {
            block_ = Block::None;
            // The finished block, with its signature, travels in a thinking event whose text is
            // empty, because the text has already been sent piece by piece. The signed block is
            // what a later request must hand back during a tool turn.
            StreamEvent ev = StreamEvent::thinking_delta({});
            ev.thinking_block = std::move(thinking_);
            thinking_ = {};
            send(std::move(ev));
        }
        // A non-empty id is the sign that a tool call is open, so the stop of a text or thinking
        // block sends no call.
        if (!tool_id_.empty()) {
            send(StreamEvent::tool(make_tool_call(std::move(tool_id_), std::move(tool_name_), tool_input_, log())));
            // A moved-from string has no promised value, so the id must be cleared by hand;
            // otherwise the next stop could send the call again.
            tool_id_.clear();
            tool_name_.clear();
            tool_input_.clear();
        }
    } else if (type == "message_delta") {
        // The reason is only stored here and goes out with the closing event at message_stop. An
        // event without one keeps the value already stored.
        if (e.has_delta && e.stop_reason) stop_reason_ = *e.stop_reason;
        // This is a further usage event after the one from message_start. Counts the service left
        // out appear in it as 0.
        if (e.has_usage) send(StreamEvent::usage_event(to_usage(e.usage)));
    } else if (type == "message_stop") {
        end_with(StreamEvent::done(stop_reason_));
    } else if (type == "error") {
        // An error can arrive after a successful HTTP status and after some text has been sent; it
        // ends the answer as a failure all the same.
        end_with(StreamEvent::failure(e.has_error ? e.error_message : std::string("unknown error")));
    }
}

void AnthropicStreamParser::end_of_body() {
    // The normal case: message_stop came first, and the closing of the connection needs no report.
    if (complete_) return;
    if (malformed()) {
        log().warn("stream held no readable event", {{"unreadable_lines", unreadable_.count()}});
        end_with(StreamEvent::failure(unreadable_.error_text()));
        return;
    }
    log().warn("stream truncated before completion (EOF with no message_stop)");
    // Reached when the body stops early without being malformed. It is a failure even if text was
    // already sent, so a half answer is not mistaken for a full one.
    end_with(StreamEvent::failure("stream truncated before completion (unexpected EOF before message_stop)"));
}

void AnthropicStreamParser::read_failed(std::string_view error) {
    // A connection that breaks after the answer was complete is neither logged nor reported.
    if (complete_) return;
    log().warn("stream read error", {{"error", error}});
    end_with(StreamEvent::failure("stream read error: " + std::string(error)));
}

}  // namespace orvo::ai
