#pragma once
// Answers of a run to the cloud or channel conversation it came from: the
// routing of one message to its transport (the cloud's comm plugin for
// "orvoai", else a registered channel provider), a reply text with the
// sender's identity, and the notice of one tool call.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "comm/comm_plugin.h"

namespace orvo::comm {
class CommPluginManager;
}

namespace orvo::server {

struct ReplyTarget;

inline constexpr std::string_view cloud_provider_id = "orvoai";

// A channel transport other than the cloud's.
class ChannelProvider {
public:
    virtual ~ChannelProvider() = default;
    virtual comm::CommResult<void> send(comm::CommMessage message) = 0;
};

// The channel providers by id. Made empty; nothing registers one yet. A
// send copies the provider's handle under the lock and calls it after.
class ChannelProviderRegistry {
public:
    void register_provider(std::string id, std::shared_ptr<ChannelProvider> provider);
    std::shared_ptr<ChannelProvider> find(std::string_view id) const;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, std::shared_ptr<ChannelProvider>, std::less<>> providers_;
};

// "orvoai" goes through the comm manager ("no active plugin" without one);
// any other id to the provider registered under it, else "unknown channel
// provider: {id}".
comm::CommResult<void> send_to_channel_provider(std::string_view provider_id, comm::CommMessage message,
                                                comm::CommPluginManager* manager,
                                                const ChannelProviderRegistry* providers);

struct ReplyChannels {
    comm::CommPluginManager* manager = nullptr;
    const ChannelProviderRegistry* providers = nullptr;
};

// The message of the text to the target's conversation, with "senderName"
// (when given; it replaces one the caller set), "senderKind" "agent" and
// "handoffDepth" (when above 0) added to the metadata unless already there.
comm::CommMessage reply_message(std::string id, std::string content, const ReplyTarget& target,
                                std::map<std::string, std::string> metadata, const std::string& sender_name,
                                comm::CommMessageType type);

// Sends reply_message to the target's transport; a failure is logged, never
// returned.
void send_comm_message(std::string id, std::string content, const ReplyTarget& target, ReplyChannels channels,
                       std::map<std::string, std::string> metadata, const std::string& sender_name,
                       comm::CommMessageType type);

struct ToolActivity {
    std::string content;
    std::optional<std::string> outcome;
    std::string stream_id;
    std::string phase;  // "start" or "result"
    std::string tool;
    std::string tool_id;
    std::optional<std::string> request;  // the call's input as JSON text
    std::optional<bool> is_error;
};

// The call's input as a conversation may see it: cut to 2000 characters,
// every credential found in it replaced by "[redacted: {name}]".
std::string redacted_tool_request(std::string_view request);

// The notice of one tool call, as a "tool_activity" message with a new id.
void send_tool_activity(ToolActivity activity, const ReplyTarget& target, ReplyChannels channels,
                        const std::string& sender_name);

}  // namespace orvo::server
