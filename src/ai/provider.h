#pragma once
// The model-provider interface and the records every provider speaks.
//
// A caller builds a ChatRequest and calls Provider::stream on its own task.
// The call returns once the answer's head has arrived: either a
// StreamReceiver (the receiving end of a bounded channel of 100 stream items
// fed by a detached reader task) or a ProviderError. The closed channel, not
// a Done item, marks the end of the stream; items may follow a Done or an
// Error. (What a run reports to its caller is agent::RunEvent.)
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider_error.h"
#include "core/cancellation.h"
#include "core/channel.h"
#include "core/json_record.h"
#include "core/json_value.h"
#include "tools/tool.h"

namespace orvo::ai {

// Room of every provider's event channel.
inline constexpr std::size_t stream_channel_capacity = 100;
// The longest silence of a streamed answer over HTTP: past it the exchange
// ends with read_limit_text (provider_error.h).
inline constexpr std::chrono::milliseconds stream_read_limit{60'000};

struct ImageContent {
    std::string media_type;  // "image/png"
    std::string data;        // standard base64, no "data:" prefix
};

// A thinking block of an assistant turn, kept so that a provider that signs
// its thinking (Anthropic) can be given it back when a tool turn continues.
struct ThinkingBlock {
    std::string thinking;   // the thinking text; empty for a redacted block
    std::string signature;  // the vendor's signature of that text
    std::string redacted;   // the opaque payload of a redacted block, else empty
};

// One chat message as handed to providers.
struct Message {
    std::string role;  // "system", "user", "assistant" or "tool"
    std::string content;
    core::OptionalJson tool_calls;    // assistant: array of SessionToolCall
    core::OptionalJson tool_results;  // tool: array of SessionToolResult
    std::optional<std::vector<ImageContent>> images;
    // assistant: the thinking blocks of the turn, in the order they came.
    std::optional<std::vector<ThinkingBlock>> thinking_blocks;
};

// A model's request to run a tool, as a provider reports it.
struct ToolCall {
    std::string id;
    std::string name;
    core::JsonValue input;  // the parsed arguments
    // The argument text as the model sent it when it was not valid JSON; the
    // input is then an empty object and the tool layer tells the model.
    std::optional<std::string> invalid_input;
};

struct SessionToolCall {
    std::string id;
    std::string name;
    core::JsonValue input;
};

struct SessionToolResult {
    std::string tool_call_id;
    std::string content;
    bool is_error = false;
    std::optional<std::string> image_url;  // a data URL
};

// What a model is offered for one tool (owned by the tool layer).
using ToolDefinition = tools::ToolDefinition;

// Identifiers of a run; an empty text is absent and not forwarded.
struct RunContext {
    std::string agent_id;
    std::string run_id;
    std::string workflow_id;
    std::string action_id;
    std::string step_id;
};

struct ToolChoice {
    enum class Kind : std::uint8_t { Auto, Any, NamedTool, None };
    Kind kind = Kind::Auto;
    std::string name;  // NamedTool only

    static ToolChoice automatic() { return {}; }
    static ToolChoice any() { return {Kind::Any, {}}; }
    static ToolChoice named(std::string n) { return {Kind::NamedTool, std::move(n)}; }
    static ToolChoice none() { return {Kind::None, {}}; }
    bool operator==(const ToolChoice&) const = default;
};

struct ChatRequest {
    std::vector<Message> messages;
    std::vector<ToolDefinition> tools;
    std::string system;
    std::string static_system;
    std::string model;  // empty: the provider's default model
    std::vector<std::size_t> cache_breakpoints;  // byte offsets into `system`
    std::optional<RunContext> run_context;
    ToolChoice tool_choice;
    double temperature = 0;
    std::optional<std::map<std::string, std::string>> metadata;
    std::optional<core::CancellationToken> cancel;
    std::int32_t max_tokens = 0;  // zero or less: the provider's default
    bool enable_thinking = false;
};

// Numbered in declaration order. ToolResult comes only from a provider that
// runs tools itself.
enum class StreamEventKind : std::uint8_t {
    Text,
    ToolCall,
    ToolResult,
    Error,
    Done,
    Thinking,
    Usage,
    RateLimit,
};

// "Text", "ToolCall", ...
std::string_view to_string(StreamEventKind kind);

struct TokenUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t cache_creation_input_tokens = 0;
    std::uint32_t cache_read_input_tokens = 0;
    std::uint32_t overhead_tokens = 0;
    bool operator==(const TokenUsage&) const = default;
};

struct RateLimitInfo {
    std::optional<std::uint64_t> remaining_requests;
    std::optional<std::uint64_t> remaining_tokens;
    std::optional<double> reset_requests;
    std::optional<std::uint64_t> session_limit;
    std::optional<std::uint64_t> session_remaining;
    std::optional<std::uint64_t> weekly_limit;
    std::optional<std::uint64_t> weekly_remaining;
    std::optional<std::uint64_t> free_available;
    std::optional<std::uint64_t> gift_available;
    std::optional<std::uint64_t> credits_cents;
    std::optional<std::string> session_reset;
    std::optional<std::string> weekly_reset;
    std::optional<std::string> active_pool;
    bool operator==(const RateLimitInfo&) const = default;
};

// One item of a provider's output stream. A provider fills only the members
// its kind needs: Text and Thinking `text`; ToolCall `tool_call`; ToolResult
// `tool_call` (id and name), `text` (the result) and `error` when the tool
// failed; Error `error`; Done `stop_reason` and `provider_metadata`; Usage
// `usage`; RateLimit `rate_limit`.
struct StreamEvent {
    StreamEventKind kind = StreamEventKind::Text;
    std::string text;
    std::optional<ToolCall> tool_call;
    std::optional<std::string> error;
    std::optional<std::string> stop_reason;
    std::optional<TokenUsage> usage;
    std::optional<RateLimitInfo> rate_limit;
    std::optional<std::map<std::string, std::string>> provider_metadata;
    // Thinking: a completed, signed thinking block (its text came before in
    // Thinking events of its own, so `text` is empty here).
    std::optional<ThinkingBlock> thinking_block;

    static StreamEvent text_delta(std::string t);
    static StreamEvent thinking_delta(std::string t);
    static StreamEvent tool(ToolCall call);
    static StreamEvent failure(std::string message);
    static StreamEvent done(std::optional<std::string> stop_reason,
                            std::optional<std::map<std::string, std::string>> metadata = std::nullopt);
    static StreamEvent usage_event(TokenUsage u);
    static StreamEvent rate_limit_event(RateLimitInfo info);
};

using StreamSender = core::Sender<StreamEvent>;
using StreamReceiver = core::Receiver<StreamEvent>;
using StreamResult = std::expected<StreamReceiver, ProviderError>;

// The model-provider interface. Held as a shared handle and used from any
// task; the accessors have no side effects.
class Provider {
public:
    virtual ~Provider() = default;
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
    virtual std::string label() const { return {}; }
    // The model a request that names none is sent to ("" when the provider
    // picks its own).
    virtual std::string own_model() const { return {}; }
    // The provider runs tools itself: the caller must not execute its calls.
    virtual bool handles_tools() const = 0;
    virtual bool accepts_tool_result_images() const = 0;
    virtual bool supports_images() const = 0;
    // Sends the request and starts the answer's event stream; blocks the
    // calling task until the answer's head has arrived.
    virtual StreamResult stream(const ChatRequest& request) = 0;
};

using ProviderHandle = std::shared_ptr<Provider>;

// The bounded event channel of one stream.
std::pair<StreamSender, StreamReceiver> make_stream_channel();

// Converts a message's stored tool_calls / tool_results value; none when it
// does not read as such a list.
std::optional<std::vector<SessionToolCall>> read_tool_calls(const nlohmann::json& value);
std::optional<std::vector<SessionToolResult>> read_tool_results(const nlohmann::json& value);

// JSON descriptors: Message writes "role", "content", then "tool_calls",
// "tool_results", "images" and "thinking_blocks" only when present.
const core::JsonRecord<ImageContent>& json_record(core::JsonTag<ImageContent>);
const core::JsonRecord<ThinkingBlock>& json_record(core::JsonTag<ThinkingBlock>);
const core::JsonRecord<Message>& json_record(core::JsonTag<Message>);
const core::JsonRecord<SessionToolCall>& json_record(core::JsonTag<SessionToolCall>);
const core::JsonRecord<SessionToolResult>& json_record(core::JsonTag<SessionToolResult>);
const core::JsonRecord<ToolCall>& json_record(core::JsonTag<ToolCall>);

}  // namespace orvo::ai
