#pragma once
// The lines a channel plugin and its bridge exchange: one JSON object per
// line each way. Reading classifies a line from the plugin's standard output;
// writing formats the reply line to its standard input.
//
//   auto line = classify_channel_line(raw, ChannelReader::per_agent);
//   if (auto* m = std::get_if<ChannelMessage>(&line)) ... m->message, m->text
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::agent {

// The two readers differ in what they let through as a message: the shared
// process drops any object with an "event" member.
enum class ChannelReader { per_agent, shared };

struct ChannelSkip {};  // blank line: nothing at all
struct ChannelInvalid {
    std::string error;  // why the line is no JSON value
};
struct ChannelKeepalive {
    std::optional<std::string> status;
};
struct ChannelOpResult {
    std::string req_id;
    bool ok = false;
    std::optional<std::string> error;
};
struct ChannelErrorLine {};
struct ChannelNoText {};  // valid JSON but no message (no text, not an object)
struct ChannelSelfPost {};  // the bot's own post, reported back
struct ChannelDropped {};   // the shared reader drops it without a log
struct ChannelMessage {
    core::JsonValue message;  // the object after the thread default
    std::string text;
};

using ChannelLine = std::variant<ChannelSkip, ChannelInvalid, ChannelKeepalive, ChannelOpResult, ChannelErrorLine,
                                 ChannelNoText, ChannelSelfPost, ChannelDropped, ChannelMessage>;

// Cuts a plugin's output into lines, whatever the chunks it arrives in. A
// line longer than `max_line` bytes is dropped whole (counted in
// `dropped()`); bytes that are not UTF-8 are replaced, so a stray byte
// loses nothing else.
class ChannelLineBuffer {
public:
    static constexpr std::size_t kMaxLine = 16u << 20;
    explicit ChannelLineBuffer(std::size_t max_line = kMaxLine) : max_line_(max_line) {}

    // The complete lines in `chunk` (without their line feed).
    std::vector<std::string> feed(std::string_view chunk);
    // What is left when the output ends: a last line without a line feed.
    std::optional<std::string> finish();
    std::size_t dropped() const { return dropped_; }

private:
    std::size_t max_line_;
    std::string pending_;
    bool overlong_ = false;
    std::size_t dropped_ = 0;
};

// Trims the line (its line end included), parses exactly one JSON value and
// sorts it into a kind. Never throws.
ChannelLine classify_channel_line(std::string_view line, ChannelReader reader);

// Gives a message outside a thread its own "ts" as "thread_ts" (not in an
// "im" conversation, and not when "thread_ts" is already a non-empty string).
void apply_thread_default(nlohmann::json& message);

// The reply line to `message` ("\n" included): "op" "reply", the answer and
// the agent's name, with the message's "channel", "thread_ts", "user" and
// "ts" (as "user_ts") copied in whatever their JSON type.
std::string format_reply_line(const nlohmann::json& message, std::string_view answer, std::string_view username);

// An operation's line: its compact JSON and "\n"; none when it cannot be
// written (invalid UTF-8 in a string).
std::optional<std::string> format_op_line(const nlohmann::json& op);

// The channel id a message is filed under: its string "channel", else
// "default".
std::string message_channel_id(const nlohmann::json& message);

// "agent:{agent}:{plugin}:{channel}", with ':' in the channel id written
// "%3A" (and '%' as "%25") so the key keeps its segments.
std::string channel_session_key(std::string_view agent_id, std::string_view plugin, std::string_view channel_id);

}  // namespace orvo::agent
