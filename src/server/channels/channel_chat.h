#pragma once
// The chat run that answers a channel message: a run of the agent on the
// channel's session, started like every chat run (its lane, its entity's
// configuration), with the origin of outside messages (Comm): whoever posts
// in a channel gets what outside senders get, and the text is only ever a
// message (never redeemed as an install code). The call waits for the run's
// end and gives its final answer.
//
//   ChannelChatService chat(run_starter(state));
//   workers->set_channel_chat([&chat](const auto& r) { return chat.run_channel_chat(r); });
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/agent_worker/channel_types.h"
#include "core/cancellation.h"
#include "server/chat/chat_run.h"

namespace orvo::server {

class ChannelChatService {
public:
    explicit ChannelChatService(RunStarter starter);

    // The run's final answer ("" when it gave none), or "channel dispatch
    // error: {}" with started=false when it could not start.
    std::expected<std::string, agent::ChannelChatFailure> run_channel_chat(const agent::ChannelChatRequest& request);
    // Cancels the agent's channel runs in progress (its worker stops); each
    // still returns what its run answered.
    void cancel_agent(const std::string& agent_id);

private:
    // One channel run at a time per session, so that each waits for its own end.
    std::shared_ptr<std::mutex> session_lock(const std::string& session_key);

    RunStarter starter_;
    std::mutex mu_;
    std::map<std::string, std::weak_ptr<std::mutex>> sessions_;
    std::multimap<std::string, core::CancellationToken> running_;  // by agent id
};

}  // namespace orvo::server
