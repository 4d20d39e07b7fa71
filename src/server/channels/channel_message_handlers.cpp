/*
 * Registers two handlers that take the channel id from the path, call the message service and turn
 * its result or error into a response.
 */
#include "server/channels/channel_message_handlers.h"

#include <nlohmann/json.hpp>

#include "server/channels/channel_messages_service.h"
#include "server/http/handler_glue.h"

namespace orvo::server {

void register_channel_message_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api) {
    // The captured shared pointer keeps the store alive for as long as the handler exists.
    api.set("channel_send", [store](net::Request& req) {
        auto channel = extract_path_param(req);
        // The extract helpers' errors are returned as they are; service errors go through
        // core_error_response first.
        if (!channel) return std::move(channel.error());
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        auto sent = send_channel_message(*store, *channel, *body);
        if (!sent) return core_error_response(sent.error());
        return json_response(nlohmann::json(*sent));
    });
    api.set("channel_messages", [store](net::Request& req) {
        auto channel = extract_path_param(req);
        if (!channel) return std::move(channel.error());
        auto messages = channel_messages(*store, *channel);
        if (!messages) return core_error_response(messages.error());
        return json_response(nlohmann::json(*messages));
    });
}

}  // namespace orvo::server
