// The slash commands of cloud conversations as a table: which texts are
// commands, what each does through its operations and what it answers;
// agent senders are never obeyed; /new and /clear wait for the stopped run
// to leave the registry, within their limit.
#include "server/inbound/comm_slash_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/comm_plugin.h"
#include "core/uuid.h"
#include "server/chat/session_command_parse.h"
#include "server/chat/slash_command_word.h"

namespace orvo::server {
namespace {

using namespace std::chrono_literals;

// Checks slash commands in three stages: split_slash_command cuts a text into a command word and
// its argument, two parsers map the word to a cloud or an interface command, and
// run_comm_slash_command carries a cloud command out through the callbacks in CommSlashOps.
// Recorder supplies callbacks that log their calls, while the two waiting tests write their own to
// decide when the stopped run leaves. A new or cleared chat follows a fixed order: cancel the run,
// wait while it is registered but no longer than settle_limit, then rotate or reset.
TEST(SlashCommandWord, SplitsTheTrimmedTextAtTheFirstSpace) {
    struct Case {
        std::string_view text;
        std::optional<SlashCommandWord> want;
    };
    // The word is lower-cased, also beyond ASCII, while the argument is only trimmed: "/model  gpt
    // x " is cut at the first space, and the rest loses its outer spaces. Trimming the whole text
    // also removes Unicode spaces such as U+00A0 and U+2003. A text that does not start with a
    // slash after trimming gives no result.
    const Case cases[] = {
        {"  /HELP  ", SlashCommandWord{"/help", ""}},
        {"/model  gpt x ", SlashCommandWord{"/model", "gpt x"}},
        {"/new\tnow", SlashCommandWord{"/new\tnow", ""}},  // a tab does not separate
        {"\u00a0/Status\u2003", SlashCommandWord{"/status", ""}},
        {"/ÉTAT", SlashCommandWord{"/état", ""}},
        {"hello /help", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split_slash_command(c.text), c.want) << c.text;
}

TEST(CommSlashCommands, TwoTablesOverOneTokenizer) {
    struct Case {
        std::string_view text;
        std::optional<CommSlashCommand> cloud;
        std::optional<SessionCommand> interface;
    };
    // The tables differ on purpose: "/reset" and the three stop words exist only for the cloud,
    // "/model" and "/compact" only for the interface. "/stopnow" shows that the whole word has to
    // match, not just its beginning.
    const Case cases[] = {
        {"/new", CommSlashCommand::new_chat, SessionCommand::new_chat},
        {"/reset", CommSlashCommand::new_chat, std::nullopt},
        {"/clear all", CommSlashCommand::clear, SessionCommand::clear},
        {"/STOP", CommSlashCommand::stop, std::nullopt},
        {"/halt", CommSlashCommand::stop, std::nullopt},
        {"/cancel", CommSlashCommand::stop, std::nullopt},
        {"/status", CommSlashCommand::status, SessionCommand::status},
        {"  /HELP  ", CommSlashCommand::help, SessionCommand::help},
        {"/model x", std::nullopt, SessionCommand::model},
        {"/compact", std::nullopt, SessionCommand::compact},
        {"/stopnow", std::nullopt, std::nullopt},
        {"stop", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_comm_slash_command(c.text), c.cloud) << c.text;
        auto parsed = parse_session_command(c.text);
        // A parsed interface command is a larger value, so it is reduced to its command before it
        // is compared with the table.
        EXPECT_EQ(parsed ? std::optional(parsed->command) : std::nullopt, c.interface) << c.text;
    }
}

// Operations that record what was called.
struct Recorder {
    bool running = false;
    std::string calls;
    types::Result<void> rotate_result;
    types::Result<void> reset_result;
    std::size_t messages = 0;

    CommSlashOps ops() {
        CommSlashOps o;
        // Reports whether a run was going and marks it as ended. The "/stop" reply depends on this
        // value: "Stopped." or "Nothing is running right now."
        o.cancel_run = [this] {
            calls += "cancel;";
            const bool was = running;
            running = false;
            return was;
        };
        // Reports the run as gone, so the table's "/new" and "/clear" rows have nothing to wait
        // for.
        o.run_registered = [] { return false; };
        o.rotate_chat = [this] {
            calls += "rotate;";
            return rotate_result;
        };
        o.reset_chat = [this] {
            calls += "reset;";
            return reset_result;
        };
        o.count_messages = [this] {
            calls += "count;";
            return messages;
        };
        return o;
    }
};

TEST(CommSlashCommands, WhatEachCommandDoesAndAnswers) {
    struct Case {
        std::string_view text;
        std::string_view sender_kind;
        bool running;
        bool fails;
        std::optional<std::string> reply;
        std::string calls;
    };
    const std::optional<std::string> none;
    // Commands that stop, start or clear call cancel even if nothing is running. An empty reply
    // means that the text was not treated as a command, and then no operation may have been
    // called; the same holds for each command from an "agent" sender. If the operation fails, its
    // error text ends the reply: "/reset" with not_found still logs "cancel;rotate;".
    const Case cases[] = {
        {"  /HELP  ", "", false, false, std::string(kCommSlashHelp), ""},
        {"/status", "", false, false, "Session: orvoai:dm:c1\nMessages in context: 0", "count;"},
        {"/stop", "", false, false, "Nothing is running right now.", "cancel;"},
        {"/cancel", "human", true, false, "Stopped.", "cancel;"},
        {"/new", "", true, false, "New conversation started. Previous context has been cleared.", "cancel;rotate;"},
        {"/reset", "", false, true, "Failed to start new conversation: not found", "cancel;rotate;"},
        {"/clear", "", false, false, "Conversation cleared.", "cancel;reset;"},
        {"/clear", "", true, true, "Failed to clear: not found", "cancel;reset;"},
        {"/model x", "", false, false, none, ""},
        {"hello", "", false, false, none, ""},
        {"/stop", "agent", true, false, none, ""},
        {"/new", "agent", true, false, none, ""},
    };
    for (const auto& c : cases) {
        Recorder rec;
        rec.running = c.running;
        // Both results are set to fail, so a row does not have to say which of the two its command
        // uses.
        if (c.fails) {
            rec.rotate_result = std::unexpected(types::CoreError::not_found());
            rec.reset_result = rec.rotate_result;
        }
        auto reply = run_comm_slash_command({c.text, "orvoai:dm:c1", c.sender_kind}, rec.ops());
        EXPECT_EQ(reply, c.reply) << c.text << " from " << c.sender_kind;
        EXPECT_EQ(rec.calls, c.calls) << c.text << " from " << c.sender_kind;
    }
}

// The cancel callback returns at once, but the run stays registered for another 50 ms. A reset
// that did not wait would see registered still true and record it. The detached thread writes to a
// local variable, so the test relies on the command returning only after that write.
TEST(CommSlashCommands, ClearWaitsUntilTheStoppedRunHasLeftTheRegistry) {
    std::atomic<bool> registered = true;
    std::atomic<bool> reset_while_registered = false;
    CommSlashOps ops;
    ops.cancel_run = [&] {
        // The run ends a moment after it is told to.
        std::thread([&] {
            std::this_thread::sleep_for(50ms);
            registered = false;
        }).detach();
        return true;
    };
    ops.run_registered = [&] { return registered.load(); };
    ops.rotate_chat = [] { return types::Result<void>{}; };
    ops.reset_chat = [&] {
        // Notes the state at the very moment of the reset; a check after the command would come
        // too late to tell the order.
        reset_while_registered = registered.load();
        return types::Result<void>{};
    };
    ops.count_messages = [] { return std::size_t{0}; };
    ops.settle_limit = 60s;  // generous: the wait ends on the condition
    EXPECT_EQ(run_comm_slash_command({"/clear", "k", ""}, ops), std::optional<std::string>("Conversation cleared."));
    EXPECT_FALSE(reset_while_registered);
    EXPECT_FALSE(registered);
}

// The run is reported as registered forever, so only the limit of 100 ms can end the wait. The
// command then goes ahead: the chat is rotated and the usual reply is given, with no error about
// the run.
TEST(CommSlashCommands, ARunThatNeverLeavesHoldsTheCommandOnlyUpToItsLimit) {
    CommSlashOps ops;
    ops.cancel_run = [] { return true; };
    ops.run_registered = [] { return true; };
    bool rotated = false;
    ops.rotate_chat = [&] {
        rotated = true;
        return types::Result<void>{};
    };
    ops.reset_chat = [] { return types::Result<void>{}; };
    ops.count_messages = [] { return std::size_t{0}; };
    ops.settle_limit = 100ms;
    EXPECT_EQ(run_comm_slash_command({"/new", "k", ""}, ops),
              std::optional<std::string>("New conversation started. Previous context has been cleared."));
    EXPECT_TRUE(rotated);
}

TEST(CommSlashCommands, TheReplyGoesBackIntoTheConversationAsAPlainMessage) {
    const auto m = comm_slash_reply("dm", "c1", "Stopped.");
    // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen),
    // where a UUID holds its version; 4 stands for a random one.
    EXPECT_TRUE(core::is_canonical_uuid(m.id) && m.id[14] == '4') << m.id;
    EXPECT_EQ(m.topic, "dm");
    EXPECT_EQ(m.conversation_id, "c1");
    EXPECT_EQ(m.content, "Stopped.");
    EXPECT_TRUE(m.from.empty() && m.to.empty() && m.metadata.empty() && m.attachments.empty());
    EXPECT_FALSE(m.human_injected);
    EXPECT_EQ(m.msg_type, comm::CommMessageType::Message);
}

}  // namespace
}  // namespace orvo::server
