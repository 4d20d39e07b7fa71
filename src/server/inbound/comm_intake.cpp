#include "server/inbound/comm_intake.h"

#include <nlohmann/json.hpp>

#include "comm/comm_plugin_manager.h"
#include "core/log.h"
#include "server/channels/inbound_texts.h"
#include "server/inbound/inbound_launch.h"
#include "server/inbound/inbound_queue.h"
#include "server/inbound/inbound_routes.h"
#include "server/inbound/inbound_services.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

const core::Logger& identity_log() {
    static const core::Logger l("orvoai_identity");
    return l;
}

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

bool is_conversation_topic(const std::string& topic) {
    return topic == "dm" || topic == "chat" || topic == "embed" || topic == "agent_space" || topic == "channel";
}

void publish_other_topic(const InboundServices& s, const comm::CommMessage& m) {
    if (s.tool_events) {
        tools::emit_tool_event(*s.tool_events,
                               tools::ToolEvent{.source = "orvoai." + m.topic,
                                                .origin = "orvoai",
                                                .payload = nlohmann::json{{"from", m.from},
                                                                          {"content", m.content},
                                                                          {"topic", m.topic}},
                                                .timestamp = tools::tool_event_now()});
    }
    if (s.hub) {
        s.hub->broadcast_event("comm_message", nlohmann::json(wire::answers::CommMessageFrameData{
                                                   .from_ = m.from,
                                                   .to = m.to,
                                                   .content = m.content,
                                                   .type = std::string(comm::to_string(m.msg_type)),
                                                   .topic = m.topic}));
    }
}

}  // namespace

void handle_comm_message(const InboundServices& s, comm::CommMessage m) {
    identity_log().info("INBOUND handle_comm_message \xE2\x80\x94 what the kinn says about the sender",
                        {{"topic", m.topic},
                         {"from", m.from},
                         {"conv_id", m.conversation_id},
                         {"content_len", m.content.size()},
                         {"meta_agent_slug", metadata_text(m.metadata, "agent_slug")},
                         {"meta_agent_id", metadata_text(m.metadata, "agent_id")},
                         {"human_injected", m.human_injected}});
    if (m.topic == "account") {
        handle_account_notice(s, m);
        return;
    }
    if (m.topic == "installs" && handle_install_notice(s, m)) return;
    if (m.human_injected) {
        log().debug("skipping echoed human_injected message", {{"topic", m.topic}, {"conv_id", m.conversation_id}});
        return;
    }
    if (!m.from.empty() && s.bot_id) {
        if (auto bot = s.bot_id(); bot && *bot == m.from) {
            log().debug("skipping self-echo (sender_id matches bot_id)",
                        {{"topic", m.topic}, {"conv_id", m.conversation_id}, {"sender", m.from}});
            return;
        }
    }
    if (is_conversation_topic(m.topic) && m.conversation_id.empty()) {
        // Every session key of a conversation is built from its id: without
        // one the message would run on the empty key.
        log().warn("dropping a conversation message without a conversation id", {{"topic", m.topic}});
        return;
    }
    if (m.topic == "dm" || m.topic == "chat") return handle_direct_message(s, m);
    if (m.topic == "embed") return handle_embed_message(s, m);
    if (m.topic == "agent_space") return handle_agent_space_message(s, m);
    if (m.topic == "channel") return handle_channel_message(s, m);
    publish_other_topic(s, m);
}

comm::MessageHandler inbound_message_handler(InboundServices held) {
    // The manager holds this handler: the handler holds the manager weakly,
    // or neither would ever be freed.
    std::weak_ptr<comm::CommPluginManager> manager = held.comm;
    held.comm.reset();
    held.runs.comm_plugins.reset();
    auto services = std::make_shared<const InboundServices>(std::move(held));
    auto queue = std::make_shared<const InboundQueue>(
        kInboundQueueCapacity, kInboundWorkers, [services, manager](comm::CommMessage m) {
            auto comm = manager.lock();
            if (!comm) return;
            InboundServices copy = *services;
            copy.runs.comm_plugins = comm;
            copy.comm = std::move(comm);
            handle_comm_message(copy, std::move(m));
        });
    return std::make_shared<const std::function<void(comm::CommMessage)>>(
        [queue](comm::CommMessage m) { (void)queue->offer(std::move(m)); });
}

void register_inbound_handler(InboundServices services) {
    auto comm = services.comm;
    if (!comm) return;
    comm->set_message_handler(inbound_message_handler(std::move(services)));
}

}  // namespace orvo::server
