/*
 * Builds the messages an agent sends to a conversation and hands them to the right transport. A
 * tool notice is turned into metadata with its request redacted, then goes through
 * send_comm_message, which has reply_message fill in the target and sender and
 * send_to_channel_provider pick the transport. That last step returns errors to its caller,
 * whereas send_comm_message logs them and returns nothing. The provider registry is guarded by a
 * shared mutex, so lookups can run side by side while a registration waits for exclusive access.
 */
#include "server/channels/comm_reply.h"

#include <utility>

#include "agent/memory/memory_guard.h"
#include "comm/comm_plugin_manager.h"
#include "core/log.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "server/chat/chat_run.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

constexpr std::size_t kRequestChars = 2000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Registering an id again replaces its provider.
void ChannelProviderRegistry::register_provider(std::string id, std::shared_ptr<ChannelProvider> provider) {
    std::unique_lock lk(mu_);
    providers_[std::move(id)] = std::move(provider);
}

// Returns a shared owner, so a provider replaced right after the lock is dropped stays alive until
// the caller's send is over.
std::shared_ptr<ChannelProvider> ChannelProviderRegistry::find(std::string_view id) const {
    std::shared_lock lk(mu_);
    auto it = providers_.find(id);
    return it == providers_.end() ? nullptr : it->second;
}

comm::CommResult<void> send_to_channel_provider(std::string_view provider_id, comm::CommMessage message,
                                                comm::CommPluginManager* manager,
                                                const ChannelProviderRegistry* providers) {
    // The cloud id is settled before the registry is consulted, so a provider registered under
    // that id would not be reached from here.
    if (provider_id == cloud_provider_id) {
        if (!manager) return std::unexpected(comm::CommError::no_active_plugin());
        return manager->comm_send(std::move(message));
    }
    auto provider = providers ? providers->find(provider_id) : nullptr;
    if (!provider) return std::unexpected(comm::CommError::other("unknown channel provider: " + std::string(provider_id)));
    return provider->send(std::move(message));
}

comm::CommMessage reply_message(std::string id, std::string content, const ReplyTarget& target,
                                std::map<std::string, std::string> metadata, const std::string& sender_name,
                                comm::CommMessageType type) {
    // The sender's name overwrites one already in the metadata, whereas the kind and the handoff
    // depth are only defaults: values the caller put there win. A depth of 0 adds no entry.
    if (!sender_name.empty()) metadata["senderName"] = sender_name;
    metadata.try_emplace("senderKind", "agent");
    if (target.handoff_depth > 0) metadata.try_emplace("handoffDepth", std::to_string(target.handoff_depth));
    comm::CommMessage m;
    m.id = std::move(id);
    m.topic = target.topic;
    m.conversation_id = target.conversation_id;
    m.content = std::move(content);
    m.metadata = std::move(metadata);
    m.msg_type = type;
    return m;
}

void send_comm_message(std::string id, std::string content, const ReplyTarget& target, ReplyChannels channels,
                       std::map<std::string, std::string> metadata, const std::string& sender_name,
                       comm::CommMessageType type) {
    auto m = reply_message(std::move(id), std::move(content), target, std::move(metadata), sender_name, type);
    if (auto sent = send_to_channel_provider(target.provider, std::move(m), channels.manager, channels.providers); !sent)
        log().warn("failed to send comm message", {{"error", sent.error().to_string()}});
}

std::string redacted_tool_request(std::string_view request) {
    // The limit counts characters, not bytes, so the cut does not split a multi-byte character.
    // Cutting first also means that only text which could be sent is scanned.
    const std::string_view cut = core::truncate_utf8_chars(request, kRequestChars);
    if (!agent::memory::detect_secret(cut)) return std::string(cut);
    // Word by word, so that the rest of the call stays readable.
    std::string out;
    std::size_t i = 0;
    // Each pass copies a run of white space as it is, then judges the word after it, so spacing
    // and line breaks survive. For "run  KEY" the first pass handles "run" and the second copies
    // two spaces and judges "KEY". Trailing space ends in a pass with an empty word, which still
    // moves i to the end.
    while (i < cut.size()) {
        std::size_t j = i;
        while (j < cut.size() && is_space(cut[j])) ++j;
        out.append(cut.substr(i, j - i));
        std::size_t k = j;
        while (k < cut.size() && !is_space(cut[k])) ++k;
        auto word = cut.substr(j, k - j);
        if (auto name = agent::memory::detect_secret(word)) {
            out += "[redacted: " + std::string(*name) + "]";
        } else {
            out.append(word);
        }
        i = k;
    }
    // A credential spread over several words (a "password = …" pair): the whole goes.
    if (auto name = agent::memory::detect_secret(out)) return "[redacted: " + std::string(*name) + "]";
    return out;
}

void send_tool_activity(ToolActivity a, const ReplyTarget& target, ReplyChannels channels,
                        const std::string& sender_name) {
    std::map<std::string, std::string> metadata;
    metadata["phase"] = a.phase;
    metadata["tool"] = a.tool;
    metadata["tool_id"] = a.tool_id;
    metadata["stream_id"] = a.stream_id;
    // Optional fields are left out when not set, so a reader can tell "no error state given" from
    // "false".
    if (a.request) metadata["request"] = redacted_tool_request(*a.request);
    if (a.is_error) metadata["is_error"] = *a.is_error ? "true" : "false";
    if (a.outcome) metadata["outcome"] = std::move(*a.outcome);
    // Every notice is a message with a fresh id; the call and stream it belongs to are named only
    // in the metadata.
    send_comm_message(core::new_uuid_v4(), std::move(a.content), target, channels, std::move(metadata), sender_name,
                      comm::CommMessageType::ToolActivity);
}

}  // namespace orvo::server
