#pragma once
// The slash commands of cloud conversations (direct messages, agent spaces,
// channels), which have no buttons to manage the conversation:
//
//   /new (/reset)            a fresh chat for the session, the old one kept
//   /clear                   the current chat's messages deleted
//   /stop (/halt, /cancel)   the session's run stopped
//   /status                  the session key and its stored message count
//   /help                    the list above, without the aliases
//
// A known command is carried out through the operations given and answered
// with a reply text; anything else ("/model x" included) goes on as an
// ordinary message. A command from an agent sender is never run. /new and
// /clear first stop the session's run and wait until it has left the run
// registry (at most `settle_limit`), so that a run ending late cannot
// write into the chat just replaced or emptied.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.h"

namespace orvo::comm {
struct CommMessage;
}

namespace orvo::server {

enum class CommSlashCommand { new_chat, clear, stop, status, help };

// The command the text names in the cloud table, if any.
std::optional<CommSlashCommand> parse_comm_slash_command(std::string_view text);

inline constexpr std::string_view kCommSlashHelp =
    "/new — Start a new conversation (preserves history)\n/clear — Clear current conversation messages\n"
    "/stop — Stop the current run\n/status — Show session info\n/help — Show this help";

// What the commands act on, for one session.
struct CommSlashOps {
    std::function<bool()> cancel_run;                  // true when a run was stopped
    std::function<bool()> run_registered;              // whether the session's run is still registered
    std::function<types::Result<void>()> rotate_chat;  // /new
    std::function<types::Result<void>()> reset_chat;   // /clear
    std::function<std::size_t()> count_messages;       // 0 when unknown or unreadable
    std::chrono::milliseconds settle_limit = std::chrono::seconds(5);
    std::chrono::milliseconds settle_poll = std::chrono::milliseconds(20);
};

struct CommSlashInput {
    std::string_view text;
    std::string_view session_key;
    std::string_view sender_kind;  // the message's "senderKind"; "agent" for an agent sender
};

// The reply when the text was a command that ran; nothing otherwise.
std::optional<std::string> run_comm_slash_command(const CommSlashInput& input, const CommSlashOps& ops);

// The reply message into the conversation: a new id, empty from, to and
// metadata, type message.
comm::CommMessage comm_slash_reply(std::string topic, std::string conversation_id, std::string content);

}  // namespace orvo::server
