#pragma once
// What a channel bridge needs from its owner: the chat-run starter, the
// notifier, the registry hooks and its timings.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::plugin {
class ChannelReplies;
}

namespace orvo::agent {

struct ChannelChatRequest {
    std::string agent_id;
    std::string session_key;  // "agent:{agent}:{plugin}:{channel}"
    std::string plugin;
    std::string channel_id;  // "default" when the message named none
    std::optional<std::string> thread_ts;
    std::string text;
};

// Why a chat run gave no answer; `started` false when the run could not
// even start (only that is tried again).
struct ChannelChatFailure {
    std::string error;
    bool started = true;
};

// Runs the agent on the message and gives its answer (empty: no reply).
using ChannelChatFn = std::function<std::expected<std::string, ChannelChatFailure>(const ChannelChatRequest&)>;

// A plugin that lost its sign-in: stored once under its id (a repeat adds
// nothing), announced to the interface every time with the short body.
struct ChannelNotice {
    std::string id;        // "auth-required:{agent}:{plugin}", "auth-required:{plugin}" when shared
    std::string agent_id;  // empty for a shared process
    std::string title;
    std::string body;        // stored, with where to go
    std::string event_body;  // announced: its first sentence
    std::string link = "/settings/plugins";
};
using ChannelNoticeFn = std::function<void(const ChannelNotice&)>;

// Queues one operation for the plugin; false once the bridge cannot take it.
using ChannelOpSender = std::function<bool(const nlohmann::json& op)>;
// Where the plugin's "op_result" reports reach the operations waiting for
// them (tools/plugin_tool/channel_replies.h); dropped when the process ends.
using ChannelOpReplies = std::shared_ptr<tools::plugin::ChannelReplies>;

// Where running bridges are listed under "{agent}:{plugin}" (the scheduler's
// registry) with the replies it owes; either hook may be empty. `add` gives
// the listing's generation,
// and `remove` takes off only the listing of that generation, so that an
// ended instance never removes the sender of the one after it.
struct ChannelRegistryHooks {
    std::function<std::uint64_t(const std::string& key, ChannelOpSender sender, ChannelOpReplies replies)> add;
    std::function<void(const std::string& key, std::uint64_t generation)> remove;
};

struct ChannelTimings {
    std::chrono::milliseconds watchdog_period{10'000};
    std::chrono::milliseconds stale_after{30'000};
    std::chrono::milliseconds exit_grace{5'000};  // after the output closed
    std::chrono::milliseconds term_grace{2'000};  // SIGTERM to SIGKILL
    std::chrono::milliseconds write_timeout{10'000};
    std::chrono::milliseconds retry_wait{1'000};  // a run that could not start
    std::chrono::milliseconds long_run{30'000};   // resets the back-off
    std::chrono::milliseconds backoff_cap{300'000};
};

// The notification of a channel plugin that lost its sign-in; `agent_id`
// empty for a shared process ("auth-required:{plugin}").
ChannelNotice channel_auth_notice(std::string_view agent_id, std::string_view plugin);
// The same for a watch plugin, whose sign-in the agent's automations need.
ChannelNotice watch_auth_notice(std::string_view agent_id, std::string_view plugin);

}  // namespace orvo::agent
