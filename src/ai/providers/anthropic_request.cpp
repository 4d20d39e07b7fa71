/*
 * Turns the program's chat history into the JSON body of a Messages request, and maps the status
 * and headers of the answer back to the program's types. The body is built in stages: the history
 * is collected into Msg and Block values, then the token limits and thinking are settled, then the
 * system text is cut and the cache markers are handed out, and only then is the JSON written. The
 * order matters, since thinking depends on what the history holds and the markers are set on
 * blocks that must already be final.
 */
#include "ai/providers/anthropic_request.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "ai/history.h"
#include "ai/image_data.h"
#include "core/json_write.h"
#include "core/log.h"

namespace orvo::ai {

using nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::anthropic");
    return l;
}

// One struct serves all kinds of content block; write_block reads just the fields that belong to
// `kind`. `cache` stays false while messages are collected and is set later, when the markers are
// handed out.
struct Block {
    enum class Kind : std::uint8_t { Text, Image, ToolUse, ToolResult, Thinking, RedactedThinking } kind = Kind::Text;
    std::string text;  // Text; Thinking: the thinking; ToolResult: the content
    std::string media_type, data;  // Image; RedactedThinking: data
    std::string id, name;          // ToolUse; ToolResult: id is tool_use_id
    json input;                    // ToolUse
    bool is_error = false;         // ToolResult
    std::optional<ImageData> result_image;  // ToolResult with an image
    std::string signature;                  // Thinking
    bool cache = false;
};

// A message has one of two forms: plain, with `text` written as a bare string, or a list of
// blocks. A cache marker sits on a block, so a plain message cannot carry one.
struct Msg {
    std::string role;
    bool plain = false;
    std::string text;  // plain form
    std::vector<Block> blocks;
    bool tool_results = false;  // a user message made of tool-result blocks
};

// Must be called while the object to be marked is still open, since it adds a member to that
// object. With `cache` false nothing is written, so callers need no test of their own.
void write_cache(core::JsonWriter& w, bool cache) {
    if (!cache) return;
    w.key("cache_control");
    w.begin_object();
    w.key("type");
    w.value("ephemeral");
    w.end_object();
}

void write_source(core::JsonWriter& w, std::string_view media_type, std::string_view data) {
    w.key("source");
    w.begin_object();
    w.key("type");
    w.value("base64");
    w.key("media_type");
    w.value(media_type);
    w.key("data");
    w.value(data);
    w.end_object();
}

void write_block(core::JsonWriter& w, const Block& b) {
    w.begin_object();
    w.key("type");
    switch (b.kind) {
        case Block::Kind::Text:
            w.value("text");
            w.key("text");
            w.value(b.text);
            break;
        case Block::Kind::Image:
            w.value("image");
            write_source(w, b.media_type, b.data);
            break;
        case Block::Kind::ToolUse:
            w.value("tool_use");
            w.key("id");
            w.value(b.id);
            w.key("name");
            w.value(b.name);
            w.key("input");
            w.json_value(b.input);
            break;
        case Block::Kind::ToolResult:
            w.value("tool_result");
            w.key("tool_use_id");
            w.value(b.id);
            w.key("content");
            // With an image the content becomes an array of a text block and an image block;
            // without one it is the bare string.
            if (b.result_image) {
                w.begin_array();
                w.begin_object();
                w.key("type");
                w.value("text");
                w.key("text");
                w.value(b.text);
                w.end_object();
                w.begin_object();
                w.key("type");
                w.value("image");
                write_source(w, b.result_image->media_type, b.result_image->data);
                w.end_object();
                w.end_array();
            } else {
                w.value(b.text);
            }
            // The member is left out for a successful result, which the service takes as false.
            if (b.is_error) {
                w.key("is_error");
                w.value(true);
            }
            break;
        case Block::Kind::Thinking:
            w.value("thinking");
            w.key("thinking");
            w.value(b.text);
            w.key("signature");
            w.value(b.signature);
            break;
        case Block::Kind::RedactedThinking:
            w.value("redacted_thinking");
            w.key("data");
            w.value(b.data);
            break;
    }
    // This comes after the switch so that a marker works the same way for each kind of block.
    write_cache(w, b.cache);
    w.end_object();
}

Block text_block(std::string text) {
    Block b;
    b.text = std::move(text);
    return b;
}

}  // namespace

AnthropicBody build_anthropic_body(const ChatRequest& req, std::string_view default_model) {
    // These sets keep calls and results in pairs: below, a result is dropped when its id is not in
    // `called`, and a call when its id is not in `answered`. The service refuses a history with
    // one half of a pair missing.
    const PairingSets sets = pairing_sets(req.messages);

    // The current tool turn: the assistant messages after the last user
    // message. Their signed thinking blocks must go back to the service.
    std::size_t turn_start = 0;
    // The walk goes from the newest message back. For user, assistant, tool it stops at index 0
    // and turn_start is 1, so the assistant message is in the turn. If the user message is the
    // last one, turn_start equals the message count and no assistant message is in the turn. With
    // no user message it stays 0 and the whole history counts as the turn.
    for (std::size_t i = req.messages.size(); i-- > 0;) {
        if (req.messages[i].role == "user") {
            turn_start = i + 1;
            break;
        }
    }

    std::string system = req.system;
    std::vector<Msg> messages;
    // It starts as true so that a turn without tool calls does not switch thinking off.
    bool last_turn_call_has_thinking = true;  // the newest assistant call message of the turn
    for (std::size_t idx = 0; idx < req.messages.size(); ++idx) {
        const Message& m = req.messages[idx];
        if (m.role == "user") {
            if (!m.images) {
                // A user message with neither text nor images is left out, because the service
                // refuses empty content.
                if (m.content.empty()) continue;
                messages.push_back({"user", true, m.content, {}});
                continue;
            }
            Msg msg{"user", false, {}, {}};
            if (!m.content.empty()) msg.blocks.push_back(text_block(m.content));
            for (const auto& img : *m.images) {
                Block b;
                b.kind = Block::Kind::Image;
                b.media_type = img.media_type;
                b.data = img.data;
                msg.blocks.push_back(std::move(b));
            }
            messages.push_back(std::move(msg));
        } else if (m.role == "tool") {
            if (!m.tool_results) continue;
            auto results = read_tool_results(*m.tool_results);
            if (!results) continue;
            Msg msg{"user", false, {}, {}};
            for (auto& r : *results) {
                // The call this result answers is not in the history, so sending the result would
                // make the service refuse the whole request.
                if (!sets.called.contains(r.tool_call_id)) continue;
                Block b;
                b.kind = Block::Kind::ToolResult;
                b.id = r.tool_call_id;
                b.text = r.content;
                b.is_error = r.is_error;
                if (r.image_url) b.result_image = decode_data_url(*r.image_url);
                msg.blocks.push_back(std::move(b));
            }
            if (msg.blocks.empty()) continue;
            // The results of one assistant turn's calls are stored one tool
            // message each, but the service takes them only together, in
            // order, in the one user message that follows the calls.
            if (!messages.empty() && messages.back().tool_results) {
                auto& blocks = messages.back().blocks;
                blocks.insert(blocks.end(), std::make_move_iterator(msg.blocks.begin()),
                              std::make_move_iterator(msg.blocks.end()));
                continue;
            }
            msg.tool_results = true;
            messages.push_back(std::move(msg));
        } else if (m.role == "system") {
            // System messages are not part of the list the service accepts, so their text joins
            // the system prompt in history order, parted by a blank line. Text is added at the end
            // only, so a static prefix of req.system still matches further down.
            if (system.empty()) system = m.content;
            else system += "\n\n" + m.content;
        } else if (m.role == "assistant") {
            Msg msg{"assistant", false, {}, {}};
            if (!m.content.empty()) msg.blocks.push_back(text_block(m.content));
            bool has_call = false;
            if (m.tool_calls) {
                // When the stored calls cannot be read, the message goes on with its text alone.
                if (auto calls = read_tool_calls(*m.tool_calls)) {
                    for (auto& c : *calls) {
                        // A call without a stored result, for instance one cut off before the tool
                        // ran, is left out. Its own result cannot appear either, so the pair stays
                        // balanced.
                        if (!sets.answered.contains(c.id)) continue;
                        Block b;
                        b.kind = Block::Kind::ToolUse;
                        b.id = std::move(c.id);
                        b.name = std::move(c.name);
                        b.input = std::move(*c.input);
                        msg.blocks.push_back(std::move(b));
                        has_call = true;
                    }
                }
            }
            // This test comes before the thinking blocks are added: a message with no text and no
            // answered call is dropped even if it holds thinking. It also leaves
            // last_turn_call_has_thinking untouched.
            if (msg.blocks.empty()) continue;
            const bool in_turn = idx >= turn_start;
            // Each later call message of the turn overwrites the value, so the newest one decides.
            // A message whose calls were all dropped does not count.
            if (in_turn && has_call) last_turn_call_has_thinking = m.thinking_blocks && !m.thinking_blocks->empty();
            // Thinking from earlier turns is not sent, only that of the turn in progress.
            if (in_turn && req.enable_thinking && m.thinking_blocks) {
                std::vector<Block> lead;
                for (const auto& t : *m.thinking_blocks) {
                    Block b;
                    // A redacted block holds only opaque data, which goes back unchanged;
                    // otherwise the text and its signature go back together, because the service
                    // checks one against the other.
                    if (!t.redacted.empty()) {
                        b.kind = Block::Kind::RedactedThinking;
                        b.data = t.redacted;
                    } else {
                        b.kind = Block::Kind::Thinking;
                        b.text = t.thinking;
                        b.signature = t.signature;
                    }
                    lead.push_back(std::move(b));
                }
                // The service wants thinking ahead of text and tool calls. Collecting the blocks
                // in `lead` and inserting them in one step keeps their own order, which separate
                // inserts at the front would reverse.
                msg.blocks.insert(msg.blocks.begin(), std::make_move_iterator(lead.begin()),
                                  std::make_move_iterator(lead.end()));
            }
            messages.push_back(std::move(msg));
        }
    }

    AnthropicBody out;
    out.model = req.model.empty() ? std::string(default_model) : req.model;

    // The service refuses thinking on a tool turn whose assistant message
    // lacks its signed thinking (a history from another provider, say):
    // such a request goes without thinking.
    bool thinking = req.enable_thinking;
    if (thinking && !last_turn_call_has_thinking) {
        log().info("thinking left out: the tool turn in progress has no signed thinking blocks");
        thinking = false;
    }
    // The default follows the caller's wish and not the decision above: a request that has just
    // lost its thinking still gets 16384 tokens, not 8192. A limit of zero or below counts as not
    // given.
    std::int32_t max_tokens = req.max_tokens > 0 ? req.max_tokens
                              : req.enable_thinking ? anthropic_thinking_max_tokens
                                                    : anthropic_default_max_tokens;
    if (thinking) {
        // The budget must stay below max_tokens.
        std::int32_t budget = anthropic_thinking_budget;
        // With max_tokens 16384 the budget stays 10000. With 8000 it becomes 4000, and with 1500
        // half would be 750, so the minimum of 1024 applies and still fits below 1500.
        if (max_tokens <= budget) budget = std::max(anthropic_min_thinking_budget, max_tokens / 2);
        // Reached with a nonzero effect only for limits of 1024 or less: a limit of 1000 gives a
        // budget of 1024, and max_tokens is raised to 2048. The caller's limit is exceeded here,
        // since the service would refuse the request otherwise.
        if (max_tokens <= budget) max_tokens = budget + anthropic_min_thinking_budget;
        out.thinking_budget = budget;
    }
    out.max_tokens = max_tokens;

    // System blocks: cut at the breakpoints, else the static part, else one
    // block; each cut (or the static part) carries a cache marker.
    struct SysBlock {
        std::string_view text;
        bool cache;
    };
    // The blocks hold views into `system`, so that string must not be changed or moved before the
    // JSON has been written.
    std::vector<SysBlock> sys;
    if (!system.empty()) {
        if (!req.cache_breakpoints.empty()) {
            for (const auto& s : split_system(system, req.cache_breakpoints)) sys.push_back({s.text, s.at_breakpoint});
        } else if (!req.static_system.empty() && std::string_view(system).starts_with(req.static_system)) {
            sys.push_back({std::string_view(system).substr(0, req.static_system.size()), true});
            if (system.size() > req.static_system.size()) {
                sys.push_back({std::string_view(system).substr(req.static_system.size()), false});
            }
        } else {
            sys.push_back({system, true});
        }
    }

    // At most four markers in all: system blocks first, then the last tool,
    // then the newest messages.
    std::size_t markers = 0;
    // Markers are granted from the front, and cuts beyond the fourth lose theirs but keep their
    // text. With four marked cuts nothing is left for the tools or the messages.
    for (auto& b : sys) {
        if (!b.cache) continue;
        if (markers < anthropic_max_cache_markers) ++markers;
        else b.cache = false;
    }
    const bool tool_marker = !req.tools.empty() && markers < anthropic_max_cache_markers;
    if (tool_marker) ++markers;
    if (markers < anthropic_max_cache_markers) {
        // `visits` counts messages looked at, not markers set: the loop's step also runs after the
        // `continue`, so a plain message uses up a visit. With one system marker and the tool
        // marker two visits remain; if the newest message is plain and the one before it has
        // blocks, only that one is marked and the search ends with three markers in all.
        std::size_t visits = anthropic_max_cache_markers - markers;
        for (std::size_t i = messages.size(); i-- > 0 && visits > 0; --visits) {
            if (messages[i].plain || messages[i].blocks.empty()) continue;
            // A marker caches everything up to and including its block, so the last block covers
            // the whole message. For an assistant message this is never a thinking block: those
            // stand in front, and messages without other blocks were dropped.
            messages[i].blocks.back().cache = true;
            ++markers;
        }
    }
    out.cache_markers = markers;
    out.message_count = messages.size();

    core::JsonWriter w;
    w.begin_object();
    w.key("model");
    w.value(out.model);
    w.key("max_tokens");
    w.value(max_tokens);
    w.key("messages");
    w.begin_array();
    for (const auto& m : messages) {
        w.begin_object();
        w.key("role");
        w.value(m.role);
        w.key("content");
        if (m.plain) {
            w.value(m.text);
        } else {
            w.begin_array();
            for (const auto& b : m.blocks) write_block(w, b);
            w.end_array();
        }
        w.end_object();
    }
    w.end_array();
    // Without any system text the member is omitted, as an empty list would say nothing.
    if (!sys.empty()) {
        w.key("system");
        w.begin_array();
        for (const auto& b : sys) {
            w.begin_object();
            w.key("text");
            w.value(b.text);
            w.key("type");
            w.value("text");
            write_cache(w, b.cache);
            w.end_object();
        }
        w.end_array();
    }
    if (!req.tools.empty()) {
        w.key("tools");
        w.begin_array();
        for (std::size_t i = 0; i < req.tools.size(); ++i) {
            const auto& t = req.tools[i];
            w.begin_object();
            w.key("name");
            w.value(t.name);
            w.key("description");
            w.value(t.description);
            // The schema is rebuilt, not copied: the type is always "object", and only
            // `properties` and `required` are taken over. Other top-level keywords of the tool's
            // schema do not reach the service, and a schema that is not an object leaves just the
            // type.
            w.key("input_schema");
            w.begin_object();
            w.key("type");
            w.value("object");
            if (t.input_schema->is_object()) {
                if (auto p = t.input_schema->find("properties"); p != t.input_schema->end()) {
                    w.key("properties");
                    w.json_value(*p);
                }
                if (auto r = t.input_schema->find("required"); r != t.input_schema->end() && r->is_array()) {
                    w.key("required");
                    w.begin_array();
                    for (const auto& e : *r) {
                        // Entries that are not strings are passed over, because `required` may
                        // hold only names.
                        if (e.is_string()) w.value(e.get_ref<const std::string&>());
                    }
                    w.end_array();
                }
            }
            w.end_object();
            // One marker on the last tool covers the whole tool list.
            write_cache(w, tool_marker && i + 1 == req.tools.size());
            w.end_object();
        }
        w.end_array();
    }
    switch (req.tool_choice.kind) {
        // Nothing is written, since choosing freely is what the service does by default.
        case ToolChoice::Kind::Auto: break;
        case ToolChoice::Kind::Any:
            w.key("tool_choice");
            w.begin_object();
            w.key("type");
            w.value("any");
            w.end_object();
            break;
        case ToolChoice::Kind::NamedTool:
            w.key("tool_choice");
            w.begin_object();
            w.key("name");
            w.value(req.tool_choice.name);
            w.key("type");
            w.value("tool");
            w.end_object();
            break;
        case ToolChoice::Kind::None:
            w.key("tool_choice");
            w.begin_object();
            w.key("type");
            w.value("none");
            w.end_object();
            break;
    }
    w.key("stream");
    w.value(true);
    // This tests the settled budget and not req.enable_thinking, so thinking that was dropped
    // above does not come back here.
    if (out.thinking_budget) {
        w.key("thinking");
        w.begin_object();
        w.key("type");
        w.value("enabled");
        w.key("budget_tokens");
        w.value(*out.thinking_budget);
        w.end_object();
    }
    w.end_object();
    out.body = w.take();
    return out;
}

// The order of the tests decides: a 429 is a rate limit whatever its text says, and the search for
// overflow wording comes before the general case, so a 400 saying "prompt is too long" becomes a
// context overflow. What remains is an Api error with the status as its code, retryable from 500
// up: 529 is, 404 is not.
ProviderError anthropic_http_error(long status, std::string_view body, std::optional<std::chrono::seconds> retry_after) {
    if (status == 429) return ProviderError::rate_limit(vendor_error_detail(body), retry_after);
    if (status == 401) return ProviderError::auth(std::string(body));
    if (is_context_overflow_text(body)) return ProviderError::context_overflow(vendor_error_detail(body));
    return ProviderError::api(std::to_string(status), std::string(body), status >= 500);
}

std::optional<RateLimitInfo> anthropic_rate_limit(const HeaderLookup& headers) {
    RateLimitInfo info;
    if (auto v = headers("anthropic-ratelimit-requests-remaining")) info.remaining_requests = parse_header_u64(*v);
    if (auto v = headers("anthropic-ratelimit-tokens-remaining")) info.remaining_tokens = parse_header_u64(*v);
    if (auto v = headers("anthropic-ratelimit-requests-reset")) info.reset_requests = parse_header_f64(*v);
    // A reset time alone is not enough to report; at least one remaining count must have been
    // read.
    if (!info.remaining_requests && !info.remaining_tokens) return std::nullopt;
    return info;
}

}  // namespace orvo::ai
