/*
 * Answers one channel message with one reply string by running the agent and blocking the calling
 * thread until the run ends. run_channel_chat settles install codes and requests that cannot
 * start, then takes a per-session mutex, lists a cancellation token under the agent id, starts the
 * run and waits. The run's callbacks hand text, the last error and the end flag to the waiting
 * caller through a shared FollowedRun. cancel_agent reaches running calls through the token map,
 * which mu_ guards together with the map of session locks.
 */
#include "server/channels/channel_chat.h"

#include <algorithm>
#include <condition_variable>
#include <utility>
#include <vector>

#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "server/channels/channel_run.h"
#include "server/channels/install_code.h"
#include "server/chat/reply_text.h"
#include "server/runs/event_hub.h"
#include "server/workflows/workflow_notifications.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::channel_chat");
    return l;
}

constexpr std::string_view kBackgroundNotice = "Working on this in the background...";
constexpr std::size_t kBlankLineThreshold = 20;
constexpr std::size_t kErrorChars = 200;

// A key without a session gives an empty list, so a session's first message starts from a count of
// 0.
std::vector<db::ChatMessage> session_messages(agent::SessionManager& sessions, const std::string& session_key) {
    auto id = sessions.session_id_for_key(session_key);
    if (!id) return {};
    auto rows = agent::get_session_messages(sessions, *id);
    return rows ? std::move(*rows) : std::vector<db::ChatMessage>{};
}

// What the caller keeps of a run while it follows it.
struct FollowedRun {
    // Guards the fields below, which the sink's callbacks write while the caller waits.
    std::mutex mu;
    std::condition_variable cv;
    std::string reply;
    std::optional<std::string> error;  // the last one reported
    // The condition the waiter tests, so that an end reported before the wait begins is not lost.
    bool ended = false;
};

// The local user is told of a code a channel sent, to redeem it from the
// app; the same code sent again renews its notification.
void notify_install_code(const RunStarter& starter, const agent::ChannelChatRequest& request,
                         const std::string& code) {
    // Without a store or hub no notification is made, but the sender still gets the fixed reply,
    // since run_channel_chat returns it either way.
    if (!starter.store || !starter.hub) return;
    const std::string id = "install-code:" + code;
    const std::string title = "Install code received in " + request.plugin;
    const OwnerNotice notice{.id = id,
                             .type = "install_code",
                             .title = title,
                             .body = code,
                             .action_url = std::nullopt,
                             .agent_id = request.agent_id,
                             .renew = true};
    // A failure is only logged; the logged fields name the agent and the error, not the code.
    if (auto sent = notify_owner(*starter.store, *starter.hub, notice); !sent)
        log().warn("failed to notify the user of an install code",
                   {{"agent_id", request.agent_id}, {"error", sent.error().message()}});
}

// The background notice must be the whole trimmed delta to match; words around it make the delta
// part of the answer.
bool is_progress_text(std::string_view text) {
    return is_working_placeholder(text) || core::trim_unicode(text) == kBackgroundNotice;
}

}  // namespace

std::string channel_reply_text(std::string_view streamed) {
    // Line feeds are counted in the raw text, before a line is dropped: with 19 the blank lines
    // between paragraphs stay, with 20 they go.
    const bool drop_blank =
        static_cast<std::size_t>(std::count(streamed.begin(), streamed.end(), '\n')) >= kBlankLineThreshold;
    return keep_lines(streamed, [drop_blank](std::string_view line) {
        return !(drop_blank && core::trim_unicode(line).empty());
    });
}

std::string channel_error_reply(std::string_view error) {
    return "I couldn't finish that: " + std::string(core::truncate_utf8_chars(error, kErrorChars));
}

// An empty parser is replaced by parse_install_code, so parse_code_ can be called without a test.
ChannelChatService::ChannelChatService(RunStarter starter, InstallCodeParser parse_code)
    : starter_(std::move(starter)), parse_code_(parse_code ? std::move(parse_code) : InstallCodeParser(parse_install_code)) {}

// Entries are cancelled but left in the map, because each running call holds an iterator to its
// own entry and erases it after the end event.
void ChannelChatService::cancel_agent(const std::string& agent_id) {
    std::lock_guard lock(mu_);
    auto [from, to] = running_.equal_range(agent_id);
    for (auto it = from; it != to; ++it) it->second.cancel();
}

// The map holds weak pointers, so a mutex lives only as long as a call uses it, and the sweep on
// each call keeps ended sessions from piling up.
std::shared_ptr<std::mutex> ChannelChatService::session_lock(const std::string& session_key) {
    std::lock_guard lock(mu_);
    std::erase_if(sessions_, [](const auto& e) { return e.second.expired(); });
    // A new key gets an empty weak pointer here, whose lock() gives null and leads to a fresh
    // mutex.
    auto& weak = sessions_[session_key];
    auto held = weak.lock();
    if (!held) {
        held = std::make_shared<std::mutex>();
        weak = held;
    }
    return held;
}

std::expected<std::string, agent::ChannelChatFailure> ChannelChatService::run_channel_chat(
    const agent::ChannelChatRequest& request) {
    const auto cannot_start = [](std::string why) {
        return std::unexpected(agent::ChannelChatFailure{"channel dispatch error: " + std::move(why), false});
    };
    // A code from a channel is not redeemed: anyone in the channel could
    // send one, and it installs code. The user confirms it in the app.
    if (auto code = parse_code_(request.text)) {
        log().info("install code from a channel not redeemed", {{"agent_id", request.agent_id}, {"channel", request.plugin}});
        notify_install_code(starter_, request, *code);
        return std::string(channel_install_code_reply);
    }
    // Tested after the install code, so a code is answered even where no run could start.
    if (!starter_.runner || !has_chat_lane(starter_) || !starter_.run_registry || !starter_.sessions)
        return cannot_start("the chat runner is not available");
    if (request.agent_id.empty() || request.session_key.empty()) return cannot_start("the message names no agent");

    // A second message of the session waits at the guard until the first call returns. The shared
    // pointer is declared before the guard so that the mutex is still alive when the guard unlocks
    // it.
    auto serial = session_lock(request.session_key);
    std::lock_guard session_guard(*serial);
    // Counted under the session lock, so that the fallback below can tell this run's messages from
    // earlier ones.
    const std::size_t before = session_messages(*starter_.sessions, request.session_key).size();

    auto req = agent_chat_request(starter_.store.get(), request.agent_id, request.session_key, request.plugin);
    req.prompt = request.text;
    req.origin = tools::Origin::Comm;
    req.lane = "comm";
    // A gated call asks, so that the sender hears why it was not done; the
    // request is cancelled below as it comes, which denies it.
    req.can_ask_owner = true;
    // The request, the map and the sink each get a copy, so cancel_agent and an approval request
    // act on the same run.
    core::CancellationToken cancel;
    req.cancel = cancel;
    std::multimap<std::string, core::CancellationToken>::iterator listed;
    {
        std::lock_guard lock(mu_);
        // The iterator is kept because an agent can have runs in several sessions; erasing by
        // agent id would drop their tokens too. Multimap iterators stay valid while other entries
        // come and go.
        listed = running_.emplace(request.agent_id, cancel);
    }

    // Shared with both callbacks, so the state stays alive for as long as one of them does.
    auto run = std::make_shared<FollowedRun>();
    RunEventSink sink;
    sink.event = [run, cancel, agent_id = request.agent_id, channel = request.plugin](const agent::RunEvent& event) {
        const auto error = [&](const std::string& text) {
            log().warn("channel chat error", {{"agent_id", agent_id}, {"channel", channel}, {"error", text}});
            std::lock_guard lock(run->mu);
            run->error = text;
        };
        std::visit(agent::overloaded{
                       [&](const agent::TextDelta& e) {
                           // Progress texts are dropped here because left in the reply they would
                           // make it non-empty and hide the stored answer or the error.
                           if (is_progress_text(e.text)) return;
                           std::lock_guard lock(run->mu);
                           run->reply += e.text;
                       },
                       [&](const agent::RunFailed& e) { error(e.message); },
                       [&](const agent::ControlNotice& e) { error(e.text); },
                       [&](const agent::ApprovalRequest&) {
                           log().warn(
                               "channel chat requested approval; cancelling because channel dispatch has no "
                               "approval UI",
                               {{"agent_id", agent_id}, {"channel", channel}});
                           // The waiting approval ends denied with the run.
                           cancel.cancel();
                           // The lock is taken after cancel(): if cancelling led to another sink
                           // callback on this thread, that callback would need the same mutex,
                           // which is not recursive.
                           std::lock_guard lock(run->mu);
                           // Fills only a reply that is still blank; text streamed earlier is kept
                           // as it is.
                           if (core::trim_unicode(run->reply).empty()) run->reply += channel_approval_reply;
                       },
                       [](const auto&) {},
                   },
                   event);
    };
    sink.end = [run] {
        std::lock_guard lock(run->mu);
        // Set under the mutex, so the change cannot fall between the waiter's test and its sleep.
        run->ended = true;
        run->cv.notify_all();
    };
    start_channel_run(starter_, std::move(req), std::move(sink));
    std::string streamed;
    std::optional<std::string> error;
    {
        std::unique_lock lock(run->mu);
        // There is no timeout: a cancelled run, too, is left only when its end event comes.
        run->cv.wait(lock, [&] { return run->ended; });
        streamed = std::move(run->reply);
        error = std::move(run->error);
    }
    {
        std::lock_guard lock(mu_);
        running_.erase(listed);
    }

    // Streamed text wins even if an error was reported as well.
    if (auto reply = channel_reply_text(streamed); !reply.empty()) return reply;
    const auto messages = session_messages(*starter_.sessions, request.session_key);
    // Walks back from the newest message and stops at the old count: with 6 before and 8 now, it
    // looks at indexes 7 and 6.
    for (std::size_t i = messages.size(); i > before; --i) {
        const auto& m = messages[i - 1];
        if (m.role != "assistant") continue;
        if (auto stored = channel_reply_text(strip_working_placeholders(m.content)); !stored.empty()) return stored;
        // Only the newest assistant message counts; if it is blank once cleaned, older ones are
        // not tried.
        break;
    }
    if (error) return channel_error_reply(*error);
    log().debug("channel run ended without an answer", {{"agent_id", request.agent_id}});
    return std::string();
}

}  // namespace orvo::server
