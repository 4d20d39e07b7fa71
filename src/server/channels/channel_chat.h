#pragma once
// The chat run that answers a channel message: a run of the agent on the
// channel's session on the lane "comm", with its entity's configuration and
// the origin of outside messages (Comm): whoever posts in a channel gets what
// outside senders get. An install code is never redeemed from a channel; the
// sender is told to confirm it in the app, and the local user gets a
// notification ("install-code:{code}", type "install_code", the code as its
// body) to redeem it from there. The call follows the run's events
// to its end and gives one reply text. A channel cannot show an approval
// prompt: a run that asks for one is cancelled (the approval ends denied)
// and the reply says so.
//
//   ChannelChatService chat(run_starter(state));
//   workers->set_channel_chat([&chat](const auto& r) { return chat.run_channel_chat(r); });
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/agent_worker/channel_types.h"
#include "core/cancellation.h"
#include "server/chat/chat_run.h"

namespace orvo::server {

inline constexpr std::string_view channel_approval_reply =
    "I need an approval before I can do that, but this channel can't show approval prompts. Enable Full Access "
    "or continue in the Orvo app.";
inline constexpr std::string_view channel_install_code_reply =
    "Install codes from channels need your confirmation in the Orvo app.";

// The normalised install code a message is, or none.
using InstallCodeParser = std::function<std::optional<std::string>(std::string_view)>;

// The reply text of what a channel run streamed: split into lines (a
// carriage return before a line feed dropped), blank lines left out when the
// text holds 20 line feeds or more, joined with line feeds and trimmed.
std::string channel_reply_text(std::string_view streamed);

// The reply of a run that said nothing but reported an error: "I couldn't
// finish that: {}" with the error's first 200 characters.
std::string channel_error_reply(std::string_view error);

class ChannelChatService {
public:
    explicit ChannelChatService(RunStarter starter, InstallCodeParser parse_code = {});

    // The run's reply: its streamed text without the "_Working…_" lines and
    // the background notice, else its stored answer, else "I couldn't
    // finish that: {}" after an error ("" when it said nothing at all); or
    // "channel dispatch error: {}" with started=false when it could not start.
    std::expected<std::string, agent::ChannelChatFailure> run_channel_chat(const agent::ChannelChatRequest& request);
    // Cancels the agent's channel runs in progress (its worker stops); each
    // still returns what its run answered.
    void cancel_agent(const std::string& agent_id);

private:
    // One channel run at a time per session, so that each waits for its own end.
    std::shared_ptr<std::mutex> session_lock(const std::string& session_key);

    RunStarter starter_;
    InstallCodeParser parse_code_;
    std::mutex mu_;
    std::map<std::string, std::weak_ptr<std::mutex>> sessions_;
    std::multimap<std::string, core::CancellationToken> running_;  // by agent id
};

}  // namespace orvo::server
