#pragma once
// The transports of the cloud's messaging side: every exchange with it goes
// through a comm plugin. The records that cross the interface, its error,
// and the interface itself with the behaviour a transport inherits for an
// operation it does not provide. The operations block the calling thread
// until the transport has answered.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"

namespace orvo::comm {

enum class CommMessageType : std::uint8_t {
    Message = 0,
    Stream,
    Mention,
    Proposal,
    Command,
    Info,
    Task,
    TaskResult,
    TaskStatus,
    KinnChannel,
    ToolActivity,
};

// "message", "stream", ..., "tool_activity".
std::string_view to_string(CommMessageType type);

struct Attachment {
    std::string file_id;
    std::string filename;
    std::string mime_type;
    std::uint64_t size = 0;
    std::string url;
    std::optional<std::string> thumbnail_url;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> duration;
    bool operator==(const Attachment&) const = default;
};

// {"fileId", "filename", "mimeType", "size", "url"} and the optional members when present.
nlohmann::json attachment_json(const Attachment& a);

struct RowItem {
    std::string text;
    std::optional<std::string> first;
    std::optional<std::string> second;
    bool operator==(const RowItem&) const = default;
};

struct CommMessage {
    std::string id;
    std::string from;
    std::string to;
    std::string topic;
    std::string conversation_id;
    std::string content;
    std::vector<std::vector<RowItem>> rows;
    std::vector<Attachment> attachments;
    std::optional<std::string> extra1;
    std::optional<std::string> extra2;
    std::optional<std::string> extra3;
    std::optional<std::string> extra4;
    std::map<std::string, std::string> metadata;
    std::uint64_t extra_number = 0;
    bool human_injected = false;
    std::uint8_t extra_kind = 6;
    CommMessageType msg_type = CommMessageType::Message;
};

// Called once per inbound message, from any thread; shared by whoever holds it.
using MessageHandler = std::shared_ptr<const std::function<void(CommMessage)>>;

using ConnectionSettings = std::map<std::string, std::string>;

class CommError {
public:
    enum class Kind : std::uint8_t { NotConnected, NoActivePlugin, PluginNotFound, Other };

    static CommError not_connected() { return CommError(Kind::NotConnected, {}); }
    static CommError no_active_plugin() { return CommError(Kind::NoActivePlugin, {}); }
    static CommError plugin_not_found(std::string name) { return CommError(Kind::PluginNotFound, std::move(name)); }
    static CommError other(std::string text) { return CommError(Kind::Other, std::move(text)); }

    Kind kind() const { return kind_; }
    // "not connected", "no active plugin", "plugin not found: {}" or the text.
    std::string to_string() const;
    bool operator==(const CommError&) const = default;

private:
    CommError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

template <class T>
using CommResult = std::expected<T, CommError>;

struct KinnSummary {
    std::string id;
    std::string name;
    std::optional<std::string> description;
};

struct ChannelSummary {
    std::string channel_id;
    std::string channel_name;
    std::string kinn_id;
    std::string kinn_name;
};

struct MemberSummary {
    std::string bot_id;
    std::string bot_name;
    std::optional<std::string> role;
    bool is_online = false;
};

struct ChannelMessage {
    std::string id;
    std::string from;
    std::string content;
    std::string created_at;
    std::optional<std::string> role;
    std::vector<Attachment> attachments;
};

struct KinnAgent {
    std::string agent_id;
    std::string bot_id;
    std::string name;
    std::string slug;
    std::string bot_name;
    std::string bot_slug;
};

class CommPlugin {
public:
    virtual ~CommPlugin() = default;

    virtual std::string_view name() const = 0;
    virtual std::string_view version() const = 0;
    virtual CommResult<void> connect(ConnectionSettings settings) = 0;
    virtual CommResult<void> disconnect() = 0;
    virtual bool is_connected() const = 0;
    virtual CommResult<void> send(CommMessage message) = 0;
    virtual CommResult<void> subscribe(std::string_view topic) = 0;
    virtual CommResult<void> unsubscribe(std::string_view topic) = 0;
    // Default: "upload not supported".
    virtual CommResult<Attachment> upload_attachment(std::string_view filename, std::string_view mime_type,
                                                     std::string bytes);
    // `skill_count`: the number of skills the agent's registration lists.
    virtual CommResult<void> register_agent(std::string_view agent_id, std::size_t skill_count) = 0;
    virtual CommResult<void> deregister_agent(std::string_view agent_id) = 0;
    virtual void set_message_handler(MessageHandler handler) = 0;

    // The directory; default: "not supported" (list_kinn_agents: its own text).
    virtual CommResult<std::vector<ChannelSummary>> list_channels();
    virtual CommResult<std::vector<KinnSummary>> list_kinns();
    virtual CommResult<KinnSummary> get_kinn(std::string_view kinn_id);
    virtual CommResult<std::vector<ChannelMessage>> list_channel_messages(std::string_view channel_id,
                                                                          std::uint64_t max_count);
    virtual CommResult<std::vector<KinnAgent>> list_kinn_agents(std::string_view kinn_id);
    virtual CommResult<std::vector<MemberSummary>> list_channel_members(std::string_view channel_id);
    virtual CommResult<std::string> create_kinn_channel(std::string_view name, std::optional<std::string> description);

    // What the transport learned while connected; default: nothing.
    virtual std::optional<std::string> take_rotated_token();
    virtual std::optional<std::string> agent_slug_for_conversation(std::string_view conversation_id);
    virtual std::optional<std::string> agent_id_for_conversation(std::string_view conversation_id);
    virtual std::optional<std::pair<std::string, std::string>> chat_for_conversation(std::string_view conversation_id);
    virtual std::optional<std::string> conversation_for_agent_chat(std::string_view agent_slug, std::string_view chat_id);
    virtual std::optional<std::string> kinn_id_for_conversation(std::string_view conversation_id);
    virtual std::optional<std::string> general_conversation_for_agent(std::string_view agent_slug);

    // Returns once the transport lost its connection, or when `cancel`
    // fires; the default never notices a loss.
    virtual void wait_disconnected(const core::CancellationToken& cancel);
    // Default: succeeds without doing anything.
    virtual CommResult<void> send_typing(std::string_view conversation_id, bool typing,
                                         std::optional<std::string> status);
};

}  // namespace orvo::comm
