/*
 * Opens the gateway link, runs the authentication exchange on the calling thread, then hands the
 * socket to background tasks that share state with the plugin through `shared_`. Outgoing messages
 * are resolved to a conversation and a stream, encoded as a frame and put on the link's bounded
 * queue. The lookups read the directory in `shared_`, which each successful connect starts afresh.
 * `link_mu_` guards the link, the REST client, the bot id and the rotated token, while `dir_mu`
 * guards the directory; code here releases one before it takes the other.
 */
#include "comm/gateway/orvoai_plugin.h"

#include <array>
#include <thread>

#include "comm/cloud/cloud_client.h"
#include "comm/gateway/gateway_endpoint.h"
#include "comm/gateway/gateway_frame.h"
#include "comm/gateway/gateway_link.h"
#include "comm/gateway/gateway_payloads.h"
#include "comm/gateway/token_cache.h"
#include "core/log.h"
#include "core/text.h"
#include "net/ws_client.h"

namespace orvo::comm {
namespace {

// The function-local static is built on first use, so logging does not depend on the order in
// which globals of other source files are initialised.
const core::Logger& log() {
    static const core::Logger l("orvo_comm::orvoai");
    return l;
}

const core::Logger& identity_log() {
    static const core::Logger l("orvoai_identity");
    return l;
}

// Joined in this order after every successful authentication.
constexpr std::array<std::string_view, 5> kStandingStreams{"dm", "installs", "chat", "account", "voice"};
// Both queues are bounded. A sender that finds the outbound one full waits up to `queue_wait` for
// room, so a slow link holds callers back instead of growing memory.
constexpr std::size_t kOutboundCapacity = 256;
constexpr std::size_t kUpdateCapacity = 64;

CommError other(std::string text) { return CommError::other(std::move(text)); }

// The enumerator's value is the index into the table, so the names must stay in the order of the
// enum. A value of 11 or more gives "Message" instead of reading past the end.
std::string debug_name(CommMessageType type) {
    static constexpr std::array<std::string_view, 11> kNames{"Message",    "Stream",      "Mention",     "Proposal",
                                                             "Command",    "Info",        "Task",        "TaskResult",
                                                             "TaskStatus", "KinnChannel", "ToolActivity"};
    auto i = static_cast<std::size_t>(type);
    return std::string(i < kNames.size() ? kNames[i] : "Message");
}

// The kind and content of a WebSocket message, for the error of an
// unexpected answer to CONNECT.
std::string message_debug(const net::WsMessage& m) {
    // The data is cut to its first 256 bytes before quoting, so a large answer cannot flood the
    // error text.
    return std::string(m.binary ? "Binary(" : "Text(") + core::quote_for_message(m.data.substr(0, 256)) + ")";
}

// Returns a copy, which stays valid after the caller lets go of `dir_mu`. The caller must hold
// that lock during the call when `table` belongs to the directory.
std::optional<std::string> lookup(const std::unordered_map<std::string, std::string>& table, std::string_view key) {
    auto it = table.find(std::string(key));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// What `pick` takes from the agent space of a conversation, copied out.
template <class Pick>
auto space_of(const GatewayShared& shared, std::string_view conversation_id, Pick pick)
    -> std::optional<decltype(pick(std::declval<const AgentSpaceEntry&>()))> {
    std::shared_lock lk(shared.dir_mu);
    auto it = shared.dir.agent_spaces.find(std::string(conversation_id));
    if (it == shared.dir.agent_spaces.end()) return std::nullopt;
    return pick(it->second);
}

}  // namespace

// The tasks hold their own shared_ptr to this state, so they never need a pointer to the plugin
// itself.
OrvoAIPlugin::OrvoAIPlugin(GatewayTimings timings) : shared_(std::make_shared<GatewayShared>(std::move(timings))) {}

OrvoAIPlugin::~OrvoAIPlugin() {
    // The link must be cancelled first: reap_tasks(true) waits for every task, and on a live link
    // they would have no reason to finish.
    end_link();
    reap_tasks(true);
}

bool OrvoAIPlugin::is_connected() const { return shared_->connected.load(); }

// Safe to call with no link: it then only clears the flag. The return value is the flag's earlier
// state, so of two calls in a row the second gives false, and a link that had already lost its
// flag is still cancelled but not reported as up.
bool OrvoAIPlugin::end_link() {
    std::shared_ptr<GatewayLink> link;
    {
        std::unique_lock lk(link_mu_);
        link = std::move(link_);
        link_.reset();
    }
    bool was_up;
    {
        std::lock_guard lk(shared_->state_mu);
        was_up = shared_->connected.exchange(false);
    }
    if (link) {
        // Set before cancel(), so that a task woken by the cancellation already sees that the end
        // was wanted.
        link->ended = true;  // asked for: no disconnect notice
        link->cancel.cancel();
    }
    return was_up;
}

// With `all` false it picks only tasks that have finished, so it does not wait for a link still
// winding down. With `all` true it waits for every task.
void OrvoAIPlugin::reap_tasks(bool all) {
    std::vector<core::JoinHandle<void>> done;
    {
        std::lock_guard lk(tasks_mu_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (all || it->is_finished()) {
                done.push_back(std::move(*it));
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside `tasks_mu_`, since a join may take long and the lock is only needed to change
    // the list.
    for (auto& t : done) {
        // Whatever a join throws is dropped, so the remaining tasks are still joined and nothing
        // escapes through the destructor.
        try {
            t.join();
        } catch (...) {}
    }
}

CommResult<void> OrvoAIPlugin::disconnect() {
    end_link();
    log().info("orvoai disconnected");
    return {};
}

CommResult<void> OrvoAIPlugin::connect(ConnectionSettings settings) {
    std::lock_guard one_at_a_time(connect_mu_);
    reap_tasks(false);
    return connect_locked(std::move(settings));
}

// Needs `connect_mu_` held. The old link is ended before the settings are even checked, so a
// connect that fails for any reason leaves the plugin disconnected. The new link becomes visible
// to other methods only after authentication has succeeded.
CommResult<void> OrvoAIPlugin::connect_locked(ConnectionSettings settings) {
    if (end_link()) log().info("orvoai disconnected");

    // Gives a pointer into `settings`, which is this function's own copy and is not changed below,
    // so the pointers hold until return. Only the key's presence is tested; an empty value counts
    // as given.
    auto required = [&](const char* key) -> const std::string* {
        auto it = settings.find(key);
        return it == settings.end() ? nullptr : &it->second;
    };
    const std::string* gateway = required("gateway");
    if (!gateway) return std::unexpected(other("gateway config required"));
    const std::string* bot_id = required("bot_id");
    if (!bot_id) return std::unexpected(other("bot_id config required"));
    const std::string* token = required("token");
    if (!token) return std::unexpected(other("token config required"));
    if (auto refusal = gateway_url_refusal(*gateway)) return std::unexpected(other(*refusal));

    std::optional<std::string> api_server;
    if (auto it = settings.find("api_server"); it != settings.end()) api_server = it->second;
    std::string api_url = derive_api_url(api_server, *gateway);
    {
        std::unique_lock lk(link_mu_);
        bot_id_ = *bot_id;
    }
    std::shared_ptr<CloudClient> client;
    if (api_url.starts_with("https://") || api_url.starts_with("http://")) {
        client = std::make_shared<CloudClient>(api_url, *token, *bot_id, cloud_http_client());
    } else {
        log().warn("derived REST base URL is not http(s), REST calls stay off", {{"api_url", api_url}});
    }

    net::WsClientOptions options;
    // Dialling has no limit of its own and uses the send timeout, 30 seconds by default.
    options.connect_timeout = shared_->timings.send_timeout;
    auto dialled = net::WsClient::connect(*gateway, options);
    if (!dialled) return std::unexpected(other("ws dial: " + dialled.error().message));
    std::shared_ptr<net::WsClient> ws = std::move(*dialled);

    auto optional_setting = [&](const char* key) -> std::string {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    };
    identity_log().info("CONNECT: announcing primary identity to kinn",
                        {{"bot_id", *bot_id},
                         {"agent_name", optional_setting("agent_name")},
                         {"agent_handle", optional_setting("agent_handle")},
                         {"agent_color", optional_setting("agent_color")}});
    auto connect_frame = encode_frame({.frame_type = kFrameConnect}, connect_payload(settings));
    if (!connect_frame) return std::unexpected(other(connect_frame.error().to_string()));
    // Written straight to the socket, because the queue and its writer do not exist until
    // authentication is done.
    if (auto sent = ws->send_binary(*connect_frame); !sent)
        return std::unexpected(other("send connect: " + sent.error().message));

    // No reader task runs yet, so this thread can take the next message itself. It must be the
    // answer to CONNECT: any other frame type ends the attempt.
    auto answer = ws->read(shared_->timings.auth_timeout);
    if (!answer) {
        switch (answer.error().kind) {
            case net::WsError::Kind::Timeout:
                return std::unexpected(other("auth timeout"));
            case net::WsError::Kind::Closed:
                return std::unexpected(other("connection closed during auth"));
            default:
                return std::unexpected(other("read auth: " + answer.error().message));
        }
    }
    if (!answer->binary) return std::unexpected(other("unexpected ws message: " + message_debug(*answer)));
    auto frame = decode_frame(answer->data);
    if (!frame) return std::unexpected(other("decode auth: " + frame.error().to_string()));
    if (frame->frame_type == kFrameAuthFail) {
        // An unreadable payload still means refusal; the error then ends after "auth failed: "
        // with no reason.
        auto result = parse_auth_result(frame->payload);
        return std::unexpected(other("auth failed: " + (result ? result->reason : std::string())));
    }
    if (frame->frame_type != kFrameAuthOk)
        return std::unexpected(other("unexpected frame type " + std::to_string(frame->frame_type)));

    // The frame type alone decides success. A payload that cannot be parsed, or one with an empty
    // token, only means that the token from the settings stays in use.
    if (auto result = parse_auth_result(frame->payload); result && !result->token.empty()) {
        {
            std::unique_lock lk(link_mu_);
            rotated_token_ = result->token;
        }
        // The client is not yet in `client_`, so no other thread can be using it while its token
        // changes.
        if (client) client->set_token(result->token);
        if (auto dir = settings.find("data_dir"); dir != settings.end()) {
            // A failed write is only logged: the link is already authenticated, and the token is
            // still available from take_rotated_token().
            if (auto w = write_cached_gateway_token(dir->second, result->token); !w)
                log().warn("failed to cache rotated token", {{"error", w.error()}});
        }
    }
    log().info("connected to orvoai gateway", {{"gateway", *gateway}, {"bot_id", *bot_id}});

    auto [out_tx, out_rx] = core::channel<std::string>(kOutboundCapacity);
    auto [upd_tx, upd_rx] = core::channel<DirectoryUpdate>(kUpdateCapacity);
    auto link = std::make_shared<GatewayLink>();
    link->ws = ws;
    // The link keeps a copy of the sender for enqueue(); `out_tx` stays here for the joins below.
    link->outbound.emplace(out_tx);
    {
        // Cleared before this link's reader starts, so nothing that reader files is wiped and the
        // earlier link's conversations are not looked up on the new one.
        std::unique_lock lk(shared_->dir_mu);
        shared_->dir = GatewayDirectory{};
    }
    {
        // The link is published before `connected` turns true, so that a send() which sees the
        // flag does not come too early to find a link.
        std::unique_lock lk(link_mu_);
        link_ = link;
        if (client) client_ = client;
    }
    {
        // The link's number and the flag change under one lock, so code that holds `state_mu` sees
        // both or neither.
        std::lock_guard lk(shared_->state_mu);
        link->generation = ++shared_->generation;
        shared_->connected = true;
    }
    {
        // Each task owns what it uses through its captures: the reader gets the sending end of the
        // update queue and the directory task the receiving end. The directory task holds only the
        // cancellation token, not the link.
        std::lock_guard lk(tasks_mu_);
        tasks_.push_back(core::spawn(
            [s = shared_, link, tx = std::move(upd_tx)]() mutable {
                gateway_read_loop(std::move(s), std::move(link), std::move(tx));
            },
            "orvoai read loop"));
        tasks_.push_back(core::spawn(
            [s = shared_, link, rx = std::move(out_rx)]() mutable {
                gateway_write_loop(std::move(s), std::move(link), std::move(rx));
            },
            "orvoai write loop"));
        tasks_.push_back(core::spawn(
            [s = shared_, c = link->cancel, rx = std::move(upd_rx)]() mutable {
                gateway_directory_task(std::move(s), std::move(c), std::move(rx));
            },
            "orvoai directory"));
        tasks_.push_back(core::spawn([link] { gateway_write_guard(link); }, "orvoai write guard"));
    }

    for (auto stream : kStandingStreams) {
        {
            // Noted before the frame is queued, because the answer may arrive as soon as the
            // writer has sent it. For bot "b1" and the first stream the entry is "b1:dm".
            std::unique_lock lk(shared_->dir_mu);
            shared_->dir.pending_joins.push_back(*bot_id + ":" + std::string(stream));
        }
        auto join = encode_frame({.frame_type = kFrameJoin}, join_payload(*bot_id, stream, {}));
        // The result is dropped on purpose of the flow here: a join that cannot be encoded or
        // queued does not turn an authenticated connect into a failure.
        if (join) (void)out_tx.send_until(std::move(*join), link->cancel, shared_->timings.queue_wait);
    }
    return {};
}

// The sender and the token are copied under the lock and the wait happens outside it. Otherwise a
// full queue would keep `link_mu_` held and end_link(), which needs it exclusively, could not
// cancel the very wait that blocks it.
CommResult<void> OrvoAIPlugin::enqueue(std::string frame) {
    std::optional<core::Sender<std::string>> tx;
    core::CancellationToken cancel;
    {
        std::shared_lock lk(link_mu_);
        if (!link_ || !link_->outbound) return std::unexpected(CommError::not_connected());
        tx = link_->outbound;
        cancel = link_->cancel;
    }
    // Any result but Ok gives this one text, so callers cannot tell a full queue from an ended
    // link by it.
    if (tx->send_until(std::move(frame), cancel, shared_->timings.queue_wait) != core::TrySendResult::Ok)
        return std::unexpected(other("send channel closed"));
    return {};
}

CommResult<std::string> OrvoAIPlugin::encode_message(std::string_view conversation_id, std::string_view stream,
                                                     std::string_view content, std::uint8_t flags) {
    auto payload = message_payload(conversation_id, stream, content);
    // Every message gets a fresh id here, so encoding the same content twice makes two distinct
    // messages.
    auto frame = encode_frame({.message_id = ulids_.next(), .frame_type = kFrameMessage, .flags = flags}, payload);
    if (!frame) return std::unexpected(other(frame.error().to_string()));
    return std::move(*frame);
}

std::optional<std::string> OrvoAIPlugin::channel_conversation(const std::string& key) const {
    std::shared_lock lk(shared_->dir_mu);
    return lookup(shared_->dir.channel_conversations, key);
}

// Settles the conversation first, then the stream, then encodes and queues. For a Kinn channel it
// may block the caller while the channel is being joined.
CommResult<void> OrvoAIPlugin::send(CommMessage message) {
    if (!is_connected()) return std::unexpected(CommError::not_connected());
    const bool kinn_channel = message.msg_type == CommMessageType::KinnChannel;
    std::string conversation;
    if (kinn_channel) {
        // The channel is named by the conversation id, or by the topic when that is empty. The
        // directory maps this key to the real conversation.
        const std::string key = message.conversation_id.empty() ? message.topic : message.conversation_id;
        auto found = channel_conversation(key);
        if (!found) {
            // An unknown channel is joined by its id alone; the empty bot id and stream are left
            // out of the payload.
            auto join = encode_frame({.frame_type = kFrameJoin}, join_payload({}, {}, key));
            if (!join) return std::unexpected(other(join.error().to_string()));
            if (auto q = enqueue(std::move(*join)); !q) return q;
            // Waits for the directory to learn the conversation, with `dir_mu` free between the
            // looks so that it can be filled. With the default timings this is 30 looks 100 ms
            // apart, about 3 seconds before giving up.
            for (int i = 0; i < shared_->timings.channel_polls && !found; ++i) {
                std::this_thread::sleep_for(shared_->timings.channel_poll);
                found = channel_conversation(key);
            }
            if (!found)
                return std::unexpected(
                    other("channel " + key + " could not be resolved (bot not a member?) \u2014 message not sent"));
        }
        conversation = std::move(*found);
    }

    std::string stream;
    {
        // One lock covers both choices, so the conversation and the stream come from the same
        // state of the directory.
        std::shared_lock lk(shared_->dir_mu);
        const auto& dir = shared_->dir;
        if (!kinn_channel) {
            if (!message.conversation_id.empty()) {
                conversation = message.conversation_id;
            } else if (!message.to.empty()) {
                // An agent's general conversation wins over a peer's when both tables know the
                // recipient.
                auto c = lookup(dir.agent_general_by_slug, message.to);
                if (!c) c = lookup(dir.peer_conversations, message.to);
                if (!c) return std::unexpected(other("no conversation for " + message.to));
                conversation = std::move(*c);
            } else {
                return std::unexpected(other("no conversation_id or recipient"));
            }
        }
        // A topic beats the recipient, and "embed" travels as "chat". With no topic, a known agent
        // slug in `to` gives "agent_space", even when the conversation id was given, and
        // everything else gives "dm".
        if (kinn_channel)
            stream = "channel";
        else if (!message.topic.empty())
            stream = message.topic == "embed" ? "chat" : message.topic;
        else if (!message.to.empty() && dir.agent_general_by_slug.contains(message.to))
            stream = "agent_space";
        else
            stream = "dm";
    }

    const std::string content = outbound_content(message);
    std::string meta_keys;
    // Collects the names only, joined as in "a,b", so the metadata values stay out of this field
    // of the log.
    for (const auto& [k, v] : message.metadata) meta_keys += (meta_keys.empty() ? "" : ",") + k;
    auto sender_name = message.metadata.find("senderName");
    identity_log().info("OUTBOUND send() \u2014 what identity we attach to the response",
                        {{"conv_id", conversation},
                         {"stream", stream},
                         {"msg_type", debug_name(message.msg_type)},
                         {"to", message.to},
                         {"from", message.from},
                         {"sender_name", sender_name == message.metadata.end() ? "" : sender_name->second},
                         {"meta_keys", meta_keys}});
    // Stream pieces and tool activity are flagged live, as typing notices are; other messages
    // carry no flags.
    const bool live = message.msg_type == CommMessageType::Stream || message.msg_type == CommMessageType::ToolActivity;
    auto frame = encode_message(conversation, stream, content, live ? kFlagLive : 0);
    if (!frame) return std::unexpected(frame.error());
    return enqueue(std::move(*frame));
}

// Does no lookup: the caller must already have the conversation id.
CommResult<void> OrvoAIPlugin::send_typing(std::string_view conversation_id, bool typing,
                                           std::optional<std::string> status) {
    if (!is_connected()) return std::unexpected(CommError::not_connected());
    auto frame = encode_message(conversation_id, "typing", typing_content(typing, status), kFlagLive);
    if (!frame) return std::unexpected(frame.error());
    return enqueue(std::move(*frame));
}

// Follows the same order as the standing joins: first the pending entry, then the frame.
// connect_locked() joins only the standing streams, so a topic added here has to be subscribed
// again after a reconnect.
CommResult<void> OrvoAIPlugin::subscribe(std::string_view topic) {
    std::string bot_id;
    {
        std::shared_lock lk(link_mu_);
        bot_id = bot_id_;
    }
    {
        std::unique_lock lk(shared_->dir_mu);
        shared_->dir.pending_joins.push_back(bot_id + ":" + std::string(topic));
    }
    auto join = encode_frame({.frame_type = kFrameJoin}, join_payload(bot_id, topic, {}));
    if (!join) return std::unexpected(other(join.error().to_string()));
    return enqueue(std::move(*join));
}

// These three send nothing to the gateway and report success, with or without a link.
CommResult<void> OrvoAIPlugin::unsubscribe(std::string_view) { return {}; }
CommResult<void> OrvoAIPlugin::register_agent(std::string_view, std::size_t) { return {}; }
CommResult<void> OrvoAIPlugin::deregister_agent(std::string_view) { return {}; }

// The handler lives in the shared state, not in the link, so it can be set before connect() and
// stays in place across reconnects.
void OrvoAIPlugin::set_message_handler(MessageHandler handler) {
    std::unique_lock lk(shared_->handler_mu);
    shared_->handler = std::move(handler);
}

// Hands the token out once: the exchange leaves none behind, and later calls get none until
// another connect brings a new one.
std::optional<std::string> OrvoAIPlugin::take_rotated_token() {
    std::unique_lock lk(link_mu_);
    return std::exchange(rotated_token_, std::nullopt);
}

std::shared_ptr<CloudClient> OrvoAIPlugin::cloud_client() const {
    std::shared_lock lk(link_mu_);
    return client_;
}

// None when the directory has no agent space for the conversation; the same holds for the three
// lookups after it.
std::optional<std::string> OrvoAIPlugin::agent_slug_for_conversation(std::string_view conversation_id) {
    return space_of(*shared_, conversation_id, [](const AgentSpaceEntry& e) { return e.agent_slug; });
}

std::optional<std::string> OrvoAIPlugin::agent_id_for_conversation(std::string_view conversation_id) {
    return space_of(*shared_, conversation_id, [](const AgentSpaceEntry& e) { return e.agent_id; });
}

std::optional<std::pair<std::string, std::string>> OrvoAIPlugin::chat_for_conversation(
    std::string_view conversation_id) {
    // Both texts are copied under one lock, so the id and the title belong to the same entry.
    return space_of(*shared_, conversation_id, [](const AgentSpaceEntry& e) {
        return std::pair{e.chat_id, e.chat_title};
    });
}

std::optional<std::string> OrvoAIPlugin::kinn_id_for_conversation(std::string_view conversation_id) {
    return space_of(*shared_, conversation_id, [](const AgentSpaceEntry& e) { return e.kinn_id; });
}

std::optional<std::string> OrvoAIPlugin::conversation_for_agent_chat(std::string_view agent_slug,
                                                                     std::string_view chat_id) {
    // Returns before `dir_mu` is taken here, because the called method locks it itself and a
    // shared_mutex must not be locked twice by one thread. Other chats are keyed by slug and chat
    // id together, such as ("scout", "c7").
    if (chat_id.empty() || chat_id == "general") return general_conversation_for_agent(agent_slug);
    std::shared_lock lk(shared_->dir_mu);
    auto it = shared_->dir.agent_chat_conversations.find({std::string(agent_slug), std::string(chat_id)});
    if (it == shared_->dir.agent_chat_conversations.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> OrvoAIPlugin::general_conversation_for_agent(std::string_view agent_slug) {
    std::shared_lock lk(shared_->dir_mu);
    return lookup(shared_->dir.agent_general_by_slug, agent_slug);
}

// Blocks the calling thread until a notice comes or `cancel` fires. end_link() gives no notice
// itself, so a waiter that should also stop on disconnect() needs its token cancelled.
void OrvoAIPlugin::wait_disconnected(const core::CancellationToken& cancel) {
    shared_->disconnect_notify.wait_until(cancel);
}

}  // namespace orvo::comm
