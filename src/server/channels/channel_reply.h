#pragma once
// The answer of a chat run to the cloud or channel conversation it came
// from, while the run goes on: the typing indicator, the answer streamed in
// segments (pieces of type stream, then one message with the segment's id
// and its whole cleaned text), a notice per tool call and result, and the
// approval and ask prompts a person answers by replying, and the final
// reply with the files the run produced. Each call is one send; a failed
// send is logged and the stream goes on as if it had worked.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "server/chat/chat_run.h"
#include "server/chat/reply_sink.h"

namespace orvo::comm {
class CommPluginManager;
struct CommMessage;
enum class CommMessageType : std::uint8_t;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

class ChannelProviderRegistry;
class PendingRequests;

struct ChannelReplyServices {
    std::shared_ptr<comm::CommPluginManager> manager;
    std::shared_ptr<ChannelProviderRegistry> providers;
    // The prompts posted to conversations, which a reply there answers.
    std::shared_ptr<PendingRequests> pending_approvals;
    std::shared_ptr<PendingRequests> pending_asks;
    std::shared_ptr<qapp::PluginStore> plugins;  // where deck previews are converted
};

// "Approval needed: I want to run `{tool}`. Reply Approve, Approve always, or Deny."
std::string approval_prompt_text(std::string_view tool);

class ChannelReplyStream final : public ReplySink {
public:
    ChannelReplyStream(ReplyTarget target, ChannelReplyServices services, std::string session_key,
                       std::string sender_name);

    // The indicator of the target's conversation; failures are silent.
    void typing(bool on, std::optional<std::string> status = std::nullopt) override;
    // A text delta; `separator` the two line feeds the run put before it.
    void text(std::string_view delta, bool separator) override;
    // Closes a non-blank segment, posts the "start" notice, typing on with the label.
    void tool_start(const std::string& label, const std::string& tool, const std::string& tool_id,
                    std::string request) override;
    void tool_result(std::string_view content, std::string outcome, const std::string& tool, const std::string& tool_id,
                     bool is_error) override;
    // Posts the prompt when the target takes them and records it as the
    // session's pending approval; typing off.
    void approval(const std::string& request_id, const std::string& tool) override;
    // Posts the question (with its widgets when given) and records it as the
    // session's pending ask; typing off.
    void ask(const std::string& request_id, const std::string& prompt, const nlohmann::json* widgets) override;
    // Typing off, then the last piece and the final message of the segment
    // (local image links cut: they mean nothing in a remote conversation)
    // with the run's files attached (cloud conversations only); a run that
    // said nothing but produced files sends them alone.
    void finish(const FinalReply& run) override;

private:
    void send(std::string id, std::string content, comm::CommMessageType type);
    void route(comm::CommMessage message, std::string_view failure);

    ReplyTarget target_;
    ChannelReplyServices services_;
    std::string session_key_;
    std::string sender_name_;
    std::mutex mu_;  // the run's events and its ticks come from different threads
    std::string segment_id_;
    std::string segment_text_;
    std::string segment_unsent_;
    std::optional<std::chrono::steady_clock::time_point> last_flush_;
    bool streamed_ = false;  // a piece went out, or a segment was closed
};

// The reply sink of a run over its starter's transports and prompt tables;
// what the run starter is given as its `reply_sinks`.
std::unique_ptr<ReplySink> channel_reply_sink(const RunStarter& starter, const ReplyTarget& target,
                                              const std::string& session_key, const std::string& sender_name);

}  // namespace orvo::server
