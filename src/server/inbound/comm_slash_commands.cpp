#include "server/inbound/comm_slash_commands.h"

#include <thread>

#include "comm/comm_plugin.h"
#include "core/log.h"
#include "core/uuid.h"
#include "server/chat/slash_command_word.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// Stops the session's run and waits, within the limit, until it has left
// the registry; a run that outlasts the limit is logged and passed over.
void stop_and_settle(const CommSlashOps& ops, std::string_view session_key, std::string_view before) {
    if (!ops.cancel_run()) return;
    log().info(std::string("cancelled active run before ") + std::string(before),
               {{"session_key", std::string(session_key)}});
    const auto until = std::chrono::steady_clock::now() + ops.settle_limit;
    while (ops.run_registered()) {
        if (std::chrono::steady_clock::now() >= until) {
            log().warn("the stopped run is still registered; going on",
                       {{"session_key", std::string(session_key)}});
            return;
        }
        std::this_thread::sleep_for(ops.settle_poll);
    }
}

}  // namespace

std::optional<CommSlashCommand> parse_comm_slash_command(std::string_view text) {
    const auto split = split_slash_command(text);
    if (!split) return std::nullopt;
    const std::string& w = split->word;
    if (w == "/new" || w == "/reset") return CommSlashCommand::new_chat;
    if (w == "/clear") return CommSlashCommand::clear;
    if (w == "/stop" || w == "/halt" || w == "/cancel") return CommSlashCommand::stop;
    if (w == "/status") return CommSlashCommand::status;
    if (w == "/help") return CommSlashCommand::help;
    return std::nullopt;
}

std::optional<std::string> run_comm_slash_command(const CommSlashInput& input, const CommSlashOps& ops) {
    if (input.sender_kind == "agent") return std::nullopt;
    const auto command = parse_comm_slash_command(input.text);
    if (!command) return std::nullopt;
    const std::string key(input.session_key);
    switch (*command) {
        case CommSlashCommand::new_chat: {
            stop_and_settle(ops, key, "/new");
            if (auto r = ops.rotate_chat(); !r) return "Failed to start new conversation: " + r.error().to_string();
            log().info("comm slash: /new — rotated to fresh conversation", {{"session_key", key}});
            return "New conversation started. Previous context has been cleared.";
        }
        case CommSlashCommand::clear: {
            stop_and_settle(ops, key, "/clear");
            if (auto r = ops.reset_chat(); !r) return "Failed to clear: " + r.error().to_string();
            return "Conversation cleared.";
        }
        case CommSlashCommand::stop: {
            const bool cancelled = ops.cancel_run();
            log().info("comm slash: /stop — cancel requested", {{"session_key", key}, {"cancelled", cancelled}});
            return cancelled ? "Stopped." : "Nothing is running right now.";
        }
        case CommSlashCommand::status:
            return "Session: " + key + "\nMessages in context: " + std::to_string(ops.count_messages());
        case CommSlashCommand::help: return std::string(kCommSlashHelp);
    }
    return std::nullopt;
}

comm::CommMessage comm_slash_reply(std::string topic, std::string conversation_id, std::string content) {
    comm::CommMessage m;
    m.id = core::new_uuid_v4();
    m.topic = std::move(topic);
    m.conversation_id = std::move(conversation_id);
    m.content = std::move(content);
    m.msg_type = comm::CommMessageType::Message;
    return m;
}

}  // namespace orvo::server
