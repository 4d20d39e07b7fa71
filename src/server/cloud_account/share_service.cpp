/*
 * Lists the places a file can be shared to and sends one there over the active transport. The
 * listing is lenient: a part that fails is left out and the rest is still returned. Sending is
 * strict and stops at the first failure. It checks the request before the connection and the
 * connection before the upload, so a malformed request causes no traffic.
 */
#include "server/cloud_account/share_service.h"

#include <nlohmann/json.hpp>

#include "comm/comm_plugin.h"
#include "comm/comm_plugin_manager.h"
#include "config/data_dir.h"
#include "core/uuid.h"
#include "server/channels/comm_attachments.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

constexpr std::string_view kFilesPrefix = "/api/v1/files/";

}  // namespace

json share_targets(const CloudAccountParts& parts) {
    wire::answers::ShareTargetsAnswer out;
    auto plugin = parts.comm ? parts.comm->active() : nullptr;
    if (!plugin || !plugin->is_connected()) return json(out);
    out.connected = true;
    if (auto list = plugin->list_channels())
        for (const auto& c : *list)
            out.channels.push_back({.channel_id = c.channel_id,
                                    .channel_name = c.channel_name,
                                    .kinn_id = c.kinn_id,
                                    .kinn_name = c.kinn_name});
    // With no readable bot id this is "", and the filter below then drops only members whose own
    // id is empty.
    const std::string own = config::read_bot_id().value_or("");
    if (auto kinns = plugin->list_kinns()) {
        for (const auto& kinn : *kinns) {
            auto list = plugin->list_channel_members(kinn.id);
            // A Kinn whose members cannot be listed is skipped; the members of the others still
            // appear.
            if (!list) continue;
            for (const auto& m : *list) {
                if (m.bot_id == own) continue;
                // A bot that belongs to two Kinns is listed twice, once with each Kinn.
                out.members.push_back({.bot_id = m.bot_id,
                                       .bot_name = m.bot_name,
                                       .is_online = m.is_online,
                                       .kinn_id = kinn.id,
                                       .kinn_name = kinn.name});
            }
        }
    }
    return json(out);
}

std::expected<void, CloudFailure> share_artifact(const CloudAccountParts& parts, const ShareRequest& request) {
    // Equal answers mean both are empty or both are set, and either case is refused.
    if (request.channel_id.empty() == request.to_bot_id.empty())
        return std::unexpected(CoreError::validation("provide exactly one of channelId or toBotId"));
    // Only what the program itself wrote to its files folder may leave the
    // machine; a path of any other local file is refused.
    if (!request.artifact.starts_with(kFilesPrefix) || request.artifact.size() == kFilesPrefix.size())
        return std::unexpected(CoreError::validation("artifact must be a file under /api/v1/files/"));
    if (!parts.comm || !parts.comm->comm_is_connected())
        return std::unexpected(CloudFailure(CoreError::internal("not connected to OrvoAI"), 409));
    auto attachments = send_comm_attachments({request.artifact}, parts.comm.get(), parts.plugins.get());
    // One artifact goes in, so an empty result means that this one was not uploaded.
    if (attachments.empty()) return std::unexpected(CoreError::internal("failed to upload artifact " + request.artifact));
    comm::CommMessage message;
    message.id = core::new_uuid_v4();
    message.to = request.to_bot_id;
    // For a direct share both channel fields are empty and only `to` names the receiver.
    message.topic = request.channel_id;
    message.conversation_id = request.channel_id;
    message.content = request.text;
    message.attachments = std::move(attachments);
    message.metadata = {{"relay", "true"}, {"role", "user"}, {"senderName", "You"}};
    // Exactly one target is set by now, so an empty channel_id means a message to one bot.
    message.msg_type = request.channel_id.empty() ? comm::CommMessageType::Message : comm::CommMessageType::KinnChannel;
    if (auto sent = parts.comm->comm_send(std::move(message)); !sent)
        return std::unexpected(CoreError::internal("share send: " + sent.error().to_string()));
    return {};
}

}  // namespace orvo::server
