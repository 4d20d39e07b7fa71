#include "server/inbound/inbound_launch.h"

#include <nlohmann/json.hpp>

#include "agent/approvals/approval_wait.h"
#include "agent/sessions/session_manager.h"
#include "comm/comm_plugin_manager.h"
#include "core/log.h"
#include "core/log_result.h"
#include "db/chat_queries.h"
#include "server/attachments/inbound_attachments.h"
#include "server/channels/inbound_texts.h"
#include "server/chat/chat_service.h"
#include "server/inbound/comm_slash_commands.h"
#include "server/inbound/inbound_services.h"
#include "server/inbound/inbound_state.h"
#include "server/inbound/pending_answers.h"
#include "server/runs/run_registry.h"
#include "tools/ask_user.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

CommSlashOps slash_ops(const InboundServices& s, const std::string& key) {
    CommSlashOps ops;
    ops.cancel_run = [&s, key] { return s.run_registry && s.run_registry->cancel_session_run(key); };
    ops.run_registered = [&s, key] { return s.run_registry && s.run_registry->has_session_run(key); };
    ops.rotate_chat = [&s, key]() -> types::Result<void> {
        auto id = find_session_id(s.sessions.get(), s.store.get(), key);
        if (!id) return std::unexpected(id.error());
        if (!s.store) return std::unexpected(types::CoreError::not_found());
        auto chat = ChatService(*s.store, s.sessions).start_session_chat(*id);
        if (!chat) return std::unexpected(chat.error());
        return {};
    };
    ops.reset_chat = [&s, key]() -> types::Result<void> {
        auto id = find_session_id(s.sessions.get(), s.store.get(), key);
        if (!id) return std::unexpected(id.error());
        if (!s.store) return std::unexpected(types::CoreError::not_found());
        return ChatService(*s.store, s.sessions).clear_session_chat(*id);
    };
    ops.count_messages = [&s, key]() -> std::size_t {
        if (!s.sessions) return 0;
        auto id = s.sessions->session_id_for_key(key);
        if (!id) return 0;
        auto rows = agent::get_session_messages(*s.sessions, *id);
        return rows ? rows->size() : 0;
    };
    ops.settle_limit = s.settle_limit;
    return ops;
}

}  // namespace

bool offer_slash_command(const InboundServices& s, const comm::CommMessage& m, std::string_view text,
                         const std::string& session_key, const std::string& topic) {
    const std::string sender_kind = metadata_text(m.metadata, "senderKind");
    auto reply = run_comm_slash_command({text, session_key, sender_kind}, slash_ops(s, session_key));
    if (!reply) return false;
    auto sent = s.comm ? s.comm->comm_send(comm_slash_reply(topic, m.conversation_id, std::move(*reply)))
                       : comm::CommResult<void>(std::unexpected(comm::CommError::no_active_plugin()));
    if (!sent) {
        log().warn("failed to send slash command response via comm",
                   {{"error", sent.error().to_string()}, {"conv_id", m.conversation_id}});
    }
    return true;
}

bool resolve_pending_interaction(const InboundServices& s, const std::string& session_key, const std::string& text,
                                 const comm::CommMessage& m) {
    // The question or approval prompt the run posted, each waiting on the
    // sender of the message the run answers.
    if (!s.comm_pending_asks || !s.comm_pending_approvals) return false;
    PendingAnswerOps ops;
    ops.cancel_run = [&] { return s.run_registry && s.run_registry->cancel_session_run(session_key); };
    ops.answer_ask = [&](const std::string& request_id, const std::string& answer) {
        return s.pending_asks && tools::answer_pending_ask(*s.pending_asks, request_id, answer);
    };
    ops.answer_approval = [&](const std::string& request_id, std::string_view decision) {
        return s.pending_approvals &&
               s.pending_approvals->answer(request_id, session_key, std::string(decision)) ==
                   agent::PendingApprovals::AnswerOutcome::answered;
    };
    return resolve_pending_answer({session_key, text, m.from, &m.metadata}, *s.comm_pending_asks,
                                  *s.comm_pending_approvals, ops);
}

std::optional<agent::EffectiveEntityConfig> inbound_entity_config(const InboundServices& s, std::string_view kind,
                                                                  std::string_view id) {
    if (!s.store) return std::nullopt;
    return agent::resolve_entity_config(*s.store, kind, id);
}

void ensure_inbound_chat_row(const InboundServices& s, const std::string& id, const std::string& title) {
    if (!s.store || id.empty()) return;
    // A repeated message finds its row: the first title stays.
    if (auto existing = db::get_chat(*s.store, id); existing && *existing) return;
    core::warn_if_failed(log(), "failed to create the chat of a cloud conversation",
                         db::create_chat_with_title(*s.store, id, title));
}

void start_inbound_run(const InboundServices& s, const comm::CommMessage& m, const InboundLaunch& launch,
                       std::vector<ai::ImageContent> images) {
    ChatRunRequest req;
    req.session_key = launch.session_key;
    req.prompt = launch.text;
    req.channel = "orvoai";
    req.agent_id = launch.agent_id;
    req.lane = "comm";
    req.images = std::move(images);
    req.reply_target = ReplyTarget{"orvoai", launch.route, m.conversation_id,
                                   static_cast<std::uint8_t>(launch.approval_prompts ? 1 : 0), launch.handoff_depth,
                                   m.from};
    req.entity_config = launch.entity_config;
    req.context = launch.system_note;
    req.origin = launch.origin;
    if (s.inbound) s.inbound->requesters.set(launch.session_key, m.from);
    s.runs.start(std::move(req));
}

void publish_inbound_event(const InboundServices& s, const comm::CommMessage& m, const std::string& name,
                           const std::optional<std::string>& agent_slug) {
    if (!s.tool_events) return;
    nlohmann::json payload{{"from", m.from}, {"content", m.content}, {"conversation_id", m.conversation_id}};
    if (agent_slug) payload["agent_slug"] = *agent_slug;
    tools::emit_tool_event(*s.tool_events, tools::ToolEvent{.source = name,
                                                            .origin = "orvoai",
                                                            .payload = std::move(payload),
                                                            .timestamp = tools::tool_event_now()});
}

void launch_inbound_run(const InboundServices& s, const comm::CommMessage& m, InboundLaunch launch) {
    if (launch.chat_title) ensure_inbound_chat_row(s, launch.session_key, *launch.chat_title);
    auto images = inline_inbound_attachments(inbound_attachment_services(s), m.attachments, launch.text);
    if (resolve_pending_interaction(s, launch.session_key, launch.text, m)) return;
    // A stop command that found nothing to stop is not a prompt.
    if (launch.text.empty() && images.empty()) return;
    start_inbound_run(s, m, launch, std::move(images));
    publish_inbound_event(s, m, launch.event_name, launch.event_agent_slug);
}

}  // namespace orvo::server
