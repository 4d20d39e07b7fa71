/*
 * Builds the stream items that providers send and describes the chat records as JSON. The
 * StreamEvent factories set the kind together with the members that belong to it and leave the
 * rest at their defaults, so a reader can go by the kind. Items travel through the bounded channel
 * made here. Message keeps its tool calls and results as plain JSON, which read_tool_calls and
 * read_tool_results turn into typed lists when needed. The json_record overloads are chosen by
 * their tag argument and each hands out one shared descriptor.
 */
#include "ai/provider.h"

#include <array>

#include <nlohmann/json.hpp>

namespace orvo::ai {

std::string_view to_string(StreamEventKind kind) {
    // Indexed by the enum's number, so the order must follow the declaration of StreamEventKind:
    // Usage is 6 and takes names[6]. A kind inserted in the middle would shift the names after it.
    static constexpr std::array<std::string_view, 8> names{"Text",     "ToolCall", "ToolResult", "Error",
                                                           "Done",     "Thinking", "Usage",      "RateLimit"};
    auto i = static_cast<std::size_t>(kind);
    // A number past the table, such as a kind added without a name, gives "Unknown" instead of
    // reading out of bounds.
    return i < names.size() ? names[i] : std::string_view("Unknown");
}

StreamEvent StreamEvent::text_delta(std::string t) {
    StreamEvent e;
    e.kind = StreamEventKind::Text;
    e.text = std::move(t);
    return e;
}

// Shares the `text` member with text_delta, so only the kind tells the two apart. `thinking_block`
// stays empty; a provider that has a completed signed block must set it itself.
StreamEvent StreamEvent::thinking_delta(std::string t) {
    StreamEvent e;
    e.kind = StreamEventKind::Thinking;
    e.text = std::move(t);
    return e;
}

StreamEvent StreamEvent::tool(ToolCall call) {
    StreamEvent e;
    e.kind = StreamEventKind::ToolCall;
    e.tool_call = std::move(call);
    return e;
}

// Reports an error as an item of the stream and does not close the channel, so more items may
// follow.
StreamEvent StreamEvent::failure(std::string message) {
    StreamEvent e;
    e.kind = StreamEventKind::Error;
    e.error = std::move(message);
    return e;
}

// Both arguments may be none, which leaves the reader without a stop reason or metadata. Sending
// this item does not end the stream; closing the channel does.
StreamEvent StreamEvent::done(std::optional<std::string> stop_reason,
                              std::optional<std::map<std::string, std::string>> metadata) {
    StreamEvent e;
    e.kind = StreamEventKind::Done;
    e.stop_reason = std::move(stop_reason);
    e.provider_metadata = std::move(metadata);
    return e;
}

// Copied rather than moved, as the record is just five 32-bit counters.
StreamEvent StreamEvent::usage_event(TokenUsage u) {
    StreamEvent e;
    e.kind = StreamEventKind::Usage;
    e.usage = u;
    return e;
}

StreamEvent StreamEvent::rate_limit_event(RateLimitInfo info) {
    StreamEvent e;
    e.kind = StreamEventKind::RateLimit;
    e.rate_limit = std::move(info);
    return e;
}

// The sender goes to the task that reads the answer and the receiver to the caller; the capacity
// is the same for all streams made here.
std::pair<StreamSender, StreamReceiver> make_stream_channel() {
    return core::channel<StreamEvent>(stream_channel_capacity);
}

// The reason for a failed read is dropped, so callers learn only that the value was not a list of
// calls. A list that reads as empty is still a result, distinct from none.
std::optional<std::vector<SessionToolCall>> read_tool_calls(const nlohmann::json& value) {
    auto r = core::read_json_value<std::vector<SessionToolCall>>(value);
    if (!r) return std::nullopt;
    // Moves the list out of the local result, which saves copying the calls and their JSON inputs.
    return std::move(*r);
}

std::optional<std::vector<SessionToolResult>> read_tool_results(const nlohmann::json& value) {
    auto r = core::read_json_value<std::vector<SessionToolResult>>(value);
    if (!r) return std::nullopt;
    return std::move(*r);
}

const core::JsonRecord<ImageContent>& json_record(core::JsonTag<ImageContent>) {
    using R = ImageContent;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays good; the language makes this first initialization safe across threads. The quoted
    // names are the JSON keys: renaming a member leaves the format alone, while changing a string
    // changes it. The other descriptors below work the same way.
    static const core::JsonRecord<R> record("ImageContent", {
                                                                core::json_required("media_type", &R::media_type),
                                                                core::json_required("data", &R::data),
                                                            });
    return record;
}

const core::JsonRecord<ThinkingBlock>& json_record(core::JsonTag<ThinkingBlock>) {
    using R = ThinkingBlock;
    // No member is required and empty ones are marked to be left out, because a redacted block has
    // no thinking text and an ordinary one has no redacted payload.
    static const core::JsonRecord<R> record("ThinkingBlock", {
                                                                 core::json_field("thinking", &R::thinking).omit_empty(),
                                                                 core::json_field("signature", &R::signature).omit_empty(),
                                                                 core::json_field("redacted", &R::redacted).omit_empty(),
                                                             });
    return record;
}

const core::JsonRecord<Message>& json_record(core::JsonTag<Message>) {
    using R = Message;
    // `role` is the one required member. The order here is the order of writing. The entries of
    // `tool_calls` and `tool_results` are not described by this record, since Message holds them
    // as unparsed JSON values.
    static const core::JsonRecord<R> record("Message", {
                                                           core::json_required("role", &R::role),
                                                           core::json_field("content", &R::content),
                                                           core::json_field("tool_calls", &R::tool_calls),
                                                           core::json_field("tool_results", &R::tool_results),
                                                           core::json_field("images", &R::images),
                                                           core::json_field("thinking_blocks", &R::thinking_blocks),
                                                       });
    return record;
}

const core::JsonRecord<SessionToolCall>& json_record(core::JsonTag<SessionToolCall>) {
    using R = SessionToolCall;
    // All three members are required, unlike ToolCall below, which also has the optional text of
    // an unparsable input.
    static const core::JsonRecord<R> record("SessionToolCall", {
                                                                   core::json_required("id", &R::id),
                                                                   core::json_required("name", &R::name),
                                                                   core::json_required("input", &R::input),
                                                               });
    return record;
}

const core::JsonRecord<SessionToolResult>& json_record(core::JsonTag<SessionToolResult>) {
    using R = SessionToolResult;
    // `is_error` and `image_url` are not required; their defaults in the struct are false and
    // none.
    static const core::JsonRecord<R> record("SessionToolResult", {
                                                                     core::json_required("tool_call_id", &R::tool_call_id),
                                                                     core::json_required("content", &R::content),
                                                                     core::json_field("is_error", &R::is_error),
                                                                     core::json_field("image_url", &R::image_url),
                                                                 });
    return record;
}

const core::JsonRecord<ToolCall>& json_record(core::JsonTag<ToolCall>) {
    using R = ToolCall;
    // `invalid_input` is optional because it is set only when the model's argument text was not
    // valid JSON; `input` is required even then and holds an empty object.
    static const core::JsonRecord<R> record("ToolCall", {
                                                            core::json_required("id", &R::id),
                                                            core::json_required("name", &R::name),
                                                            core::json_required("input", &R::input),
                                                            core::json_field("invalid_input", &R::invalid_input),
                                                        });
    return record;
}

}  // namespace orvo::ai
