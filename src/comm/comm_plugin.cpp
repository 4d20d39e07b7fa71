#include "comm/comm_plugin.h"

#include <array>

#include <nlohmann/json.hpp>

namespace orvo::comm {
namespace {

template <class T>
CommResult<T> not_supported() {
    return std::unexpected(CommError::other("not supported"));
}

}  // namespace

std::string_view to_string(CommMessageType type) {
    static constexpr std::array<std::string_view, 11> kNames{
        "message", "stream",      "mention",     "proposal",     "command",      "info",
        "task",    "task_result", "task_status", "kinn_channel", "tool_activity"};
    auto i = static_cast<std::size_t>(type);
    return i < kNames.size() ? kNames[i] : "message";
}

nlohmann::json attachment_json(const Attachment& a) {
    nlohmann::json j{{"fileId", a.file_id},
                     {"filename", a.filename},
                     {"mimeType", a.mime_type},
                     {"size", a.size},
                     {"url", a.url}};
    if (a.thumbnail_url) j["thumbnailUrl"] = *a.thumbnail_url;
    if (a.width) j["width"] = *a.width;
    if (a.height) j["height"] = *a.height;
    if (a.duration) j["duration"] = *a.duration;
    return j;
}

std::string CommError::to_string() const {
    switch (kind_) {
        case Kind::NotConnected: return "not connected";
        case Kind::NoActivePlugin: return "no active plugin";
        case Kind::PluginNotFound: return "plugin not found: " + detail_;
        case Kind::Other: break;
    }
    return detail_;
}

CommResult<Attachment> CommPlugin::upload_attachment(std::string_view, std::string_view, std::string) {
    return std::unexpected(CommError::other("upload not supported"));
}

CommResult<std::vector<ChannelSummary>> CommPlugin::list_channels() { return not_supported<std::vector<ChannelSummary>>(); }
CommResult<std::vector<KinnSummary>> CommPlugin::list_kinns() { return not_supported<std::vector<KinnSummary>>(); }
CommResult<KinnSummary> CommPlugin::get_kinn(std::string_view) { return not_supported<KinnSummary>(); }
CommResult<std::vector<ChannelMessage>> CommPlugin::list_channel_messages(std::string_view, std::uint64_t) {
    return not_supported<std::vector<ChannelMessage>>();
}
CommResult<std::vector<KinnAgent>> CommPlugin::list_kinn_agents(std::string_view) {
    return std::unexpected(CommError::other("list_kinn_agents not supported by this provider"));
}
CommResult<std::vector<MemberSummary>> CommPlugin::list_channel_members(std::string_view) {
    return not_supported<std::vector<MemberSummary>>();
}
CommResult<std::string> CommPlugin::create_kinn_channel(std::string_view, std::optional<std::string>) {
    return not_supported<std::string>();
}

std::optional<std::string> CommPlugin::take_rotated_token() { return std::nullopt; }
std::optional<std::string> CommPlugin::agent_slug_for_conversation(std::string_view) { return std::nullopt; }
std::optional<std::string> CommPlugin::agent_id_for_conversation(std::string_view) { return std::nullopt; }
std::optional<std::pair<std::string, std::string>> CommPlugin::chat_for_conversation(std::string_view) {
    return std::nullopt;
}
std::optional<std::string> CommPlugin::conversation_for_agent_chat(std::string_view, std::string_view) {
    return std::nullopt;
}
std::optional<std::string> CommPlugin::kinn_id_for_conversation(std::string_view) { return std::nullopt; }
std::optional<std::string> CommPlugin::general_conversation_for_agent(std::string_view) { return std::nullopt; }

void CommPlugin::wait_disconnected(const core::CancellationToken& cancel) { cancel.wait(); }

CommResult<void> CommPlugin::send_typing(std::string_view, bool, std::optional<std::string>) { return {}; }

}  // namespace orvo::comm
