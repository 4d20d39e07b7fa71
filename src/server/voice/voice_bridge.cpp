/*
 * Runs a voice call as one loop that waits on three channels: session events, results of tool runs
 * and client messages. Each wake handles at most one item, and a handler that returns false ends
 * the loop, after which whatever was said but not yet closed is stored and relayed. Transcripts
 * gather in two strings that are emptied when a turn closes, so a turn is not written twice. Tool
 * runs are detached and reach the loop only through the result channel, which leaves the counters
 * and flags to the loop alone, without a lock.
 */
#include "server/voice/voice_bridge.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/chat_queries.h"
#include "server/voice/voice_client_frame.h"
#include "server/voice/voice_setup.h"
#include "server/voice/voice_task_tool.h"
#include "server/voice/voice_turns.h"
#include "tools/tool_context.h"
#include "voice/fair_wait.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::voice");
    return l;
}

// Where closed turns are also relayed; it is set only when the query names a non-empty Kinn
// conversation.
struct KinnRelay {
    std::string conversation_id;
    std::string stream;
};

// Folds an empty string into an absent one, so later code has a single test for a missing id.
std::optional<std::string> non_empty(const std::optional<std::string>& v) {
    return v && !v->empty() ? v : std::nullopt;
}

class Bridge {
public:
    Bridge(net::WsSessionPtr client, VoiceParts parts, const VoiceConversationQuery& q, voice::RealtimeSession session)
        : client_(std::move(client)),
          runs_(std::move(parts.runs)),
          agent_id_(q.agent_id.value_or("")),
          chat_id_(non_empty(q.chat_id)),
          session_key_(voice_session_key(agent_id_, chat_id_.value_or(""))),
          session_(std::move(session)),
          results_(core::channel<VoiceToolResult>(kVoiceToolResultCapacity)) {
        if (auto conv = non_empty(q.kinn_conversation_id)) {
            relay_ = KinnRelay{*conv, non_empty(q.kinn_stream).value_or("agent_space")};
        }
        auto ctx = tools::new_tool_context();
        ctx.session_key = session_key_;
        // Session id and session key are the same text here, the one ensure_voice_chat is also
        // given, so tool runs and stored turns share a session.
        ctx.session_id = session_key_;
        ctx.agent_id = agent_id_;
        context_ = std::make_shared<tools::ToolContext>(std::move(ctx));
    }

    void run(VoiceClientInput& input) {
        // The index from next() is the place in this list, so the cases below must keep its order:
        // 0 events, 1 results, 2 client input.
        voice::FairWait<3> wait({&session_.events, &results_.second, &input});
        for (bool go_on = true; go_on;) {
            switch (wait.next()) {
                case 0: go_on = on_event(); break;
                case 1: go_on = on_result(); break;
                default: go_on = on_client(input); break;
            }
        }
        finish();
    }

private:
    bool send(nlohmann::json j) { return client_->send_text(j.dump()); }
    // A false result means the command was not taken; the handlers pass it on to end the loop,
    // except after Close, where the call ends anyway.
    bool command(voice::RealtimeCommand c) { return session_.commands.send(std::move(c)); }

    // Stores a closed turn of `role` (and relays it); true when one was stored.
    bool close_turn(std::string& transcript, const char* role) {
        bool stored = false;
        // The trimmed text decides whether there is a turn at all and is what gets relayed; the
        // store is given the transcript as gathered.
        const auto trimmed = std::string(core::trim_unicode(transcript));
        if (chat_id_ && !trimmed.empty() && runs_.store) {
            if (ensure_voice_chat(*runs_.store, *chat_id_, session_key_)) {
                if (!chat_bound_sent_) {
                    chat_bound_sent_ = true;
                    // The client hears of the chat once per call, and not before the chat exists.
                    // A failed send is only noted, because the return value already tells whether
                    // a turn was stored; on_event reads client_gone_ and ends the call.
                    if (!send({{"type", "chat_bound"}, {"chatId", *chat_id_}})) client_gone_ = true;
                }
                stored = persist_voice_turn(*runs_.store, runs_.hub, *chat_id_, role, transcript);
            }
        }
        if (relay_ && !trimmed.empty()) {
            relay_voice_turn(runs_.comm_plugins, relay_->conversation_id, relay_->stream, role, trimmed);
        }
        // Emptied on every path, so the next turn starts from nothing and finish() finds only what
        // was left open.
        transcript.clear();
        return stored;
    }

    // A title only for a chat that still has the one it was made with.
    void maybe_title() {
        if (!chat_id_ || !runs_.runner || !runs_.store) return;
        auto chat = db::get_chat(*runs_.store, *chat_id_);
        if (!chat || !*chat || (*chat)->title_custom) return;
        // A chat titled with its own id counts as untitled, just like one titled "New Chat".
        if ((*chat)->title != "New Chat" && (*chat)->title != *chat_id_) return;
        runs_.runner->request_chat_title(session_key_, *chat_id_);
    }

    bool on_event() {
        auto e = session_.events.try_recv();
        if (!e) {
            // An empty receive alone is not the end: only a queue that holds nothing and still
            // reports ready is taken as closed. Otherwise the wake brought nothing and the loop
            // goes on.
            if (session_.events.size() != 0 || !session_.events.ready()) return true;
            log().info("realtime session ended");
            return false;
        }
        return std::visit(
            [&](auto& v) -> bool {
                using V = std::decay_t<decltype(v)>;
                namespace ev = voice::ev;
                if constexpr (std::is_same_v<V, ev::SessionReady>) {
                    return send({{"type", "session_initialized"}});
                } else if constexpr (std::is_same_v<V, ev::SpeechStarted>) {
                    return send({{"type", "transcription_start"}});
                } else if constexpr (std::is_same_v<V, ev::UserTranscript>) {
                    // Replaced, not appended: each of these events is taken to carry the whole
                    // text of the user's turn so far, while the assistant's text arrives in pieces
                    // and is joined by append_transcript.
                    user_ = v.text;
                    return send({{"type", "transcription_text"}, {"text", user_}});
                } else if constexpr (std::is_same_v<V, ev::SpeechStopped>) {
                    return send({{"type", "transcription_end"}});
                } else if constexpr (std::is_same_v<V, ev::ResponseStarted>) {
                    answering_ = true;
                    // The start of an answer is what closes the user's turn, so the user's words
                    // are stored before the assistant's.
                    close_turn(user_, "user");
                    return !client_gone_ && send({{"type", "playback_start"}});
                } else if constexpr (std::is_same_v<V, ev::AudioDelta>) {
                    return client_->send_binary(std::move(v.bytes));
                } else if constexpr (std::is_same_v<V, ev::ResponseDone>) {
                    answering_ = false;
                    if (close_turn(assistant_, "assistant")) maybe_title();
                    if (!client_gone_ && !send({{"type", "playback_end"}})) return false;
                    // With two calls in one answer, pending_ goes to 2; the first result only
                    // lowers it to 1, the second lowers it to 0 and, if the answer is still
                    // running, sets response_due_. The new answer is then asked for here.
                    if (response_due_ && pending_ == 0) {
                        response_due_ = false;
                        return command(voice::cmd::CreateResponse{});
                    }
                    return true;
                } else if constexpr (std::is_same_v<V, ev::AssistantTranscriptDelta>) {
                    append_transcript(assistant_, v.text);
                    return send({{"type", "response_text"}, {"text", v.text}});
                } else if constexpr (std::is_same_v<V, ev::FunctionCall>) {
                    // The arguments are the user's spoken words: debug only.
                    log().info("voice tool call", {{"tool", v.name}, {"call_id", v.call_id}});
                    log().debug("voice tool call",
                                {{"tool", v.name}, {"call_id", v.call_id},
                                 {"args", std::string(core::truncate_utf8_chars(v.arguments, 300))}});
                    // Counted before the run is started, so its result finds the call already
                    // counted. The task takes copies of the starter, chat id, context pointer and
                    // sender, because it may still be running after the bridge is gone.
                    ++pending_;
                    core::spawn(
                        [args = std::move(v.arguments), name = std::move(v.name), runs = runs_,
                         call_id = std::move(v.call_id), chat = chat_id_, ctx = context_,
                         tx = results_.first]() mutable {
                            run_voice_tool_call(std::move(args), std::move(name), runs, std::move(call_id),
                                                std::move(chat), std::move(ctx), std::move(tx));
                        },
                        "voice tool call");
                    return true;
                } else if constexpr (std::is_same_v<V, ev::ConversationId>) {
                    return send({{"type", "conversation_id"}, {"id", v.id}});
                } else {
                    // Takes every event type without a branch of its own, and compiles only while
                    // each of those has a `message` member.
                    return send({{"type", "Error"}, {"message", v.message}});
                }
            },
            *e);
    }

    bool on_result() {
        auto r = results_.second.try_recv();
        if (!r) return true;  // the bridge holds a sender: this channel stays open
        // The output goes to the session before any request for a new answer, so that the answer
        // can use it.
        if (!command(voice::cmd::FunctionOutput{std::move(r->first), std::move(r->second)})) return false;
        const auto before = pending_;
        // pending_ is unsigned, so it is not lowered below zero. The test after it uses the
        // earlier value: above 1 means other calls still owe their output.
        if (pending_ > 0) --pending_;
        if (before > 1) return true;
        // The answer that asked for the calls may still be announcing more:
        // the new answer is asked for once it is done, so that it follows
        // every output of that answer.
        if (answering_) {
            response_due_ = true;
            return true;
        }
        return command(voice::cmd::CreateResponse{});
    }

    bool on_client(VoiceClientInput& input) {
        auto m = input.try_recv();
        if (!m) {
            if (input.size() != 0 || !input.ready()) return true;
            log().info("conversation WebSocket closed");
            (void)command(voice::cmd::Close{});
            return false;
        }
        // Copied before the data is moved into the parser, because the warning for an unknown
        // message quotes it. Audio frames are left out, which saves copying each of them.
        const std::string raw = m->binary ? std::string() : m->data;
        auto frame = read_voice_client_frame(m->binary, std::move(m->data));
        return std::visit(
            [&](auto& f) -> bool {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, voice_frame::Audio>) {
                    if (command(voice::cmd::Audio{std::move(f.bytes)})) return true;
                    log().warn("realtime command channel closed");
                    return false;
                } else if constexpr (std::is_same_v<F, voice_frame::Text>) {
                    return command(voice::cmd::UserText{std::move(f.text)});
                } else if constexpr (std::is_same_v<F, voice_frame::Interrupt>) {
                    log().info("conversation interrupt received");
                    return command(voice::cmd::Interrupt{});
                } else if constexpr (std::is_same_v<F, voice_frame::Stop>) {
                    log().info("conversation WebSocket closed");
                    (void)command(voice::cmd::Close{});
                    // The same end as a closed socket: Close goes to the session, the loop stops
                    // and finish() saves the open turns.
                    return false;
                } else if constexpr (std::is_same_v<F, voice_frame::Unknown>) {
                    log().warn("unknown conversation WS message", {{"msg", raw}});
                    return true;
                } else {
                    return true;
                }
            },
            frame);
    }

    void finish() {
        if (chat_id_ && runs_.store) {
            // The chat is made first, so a short call's turns land in the
            // agent's session rather than in an orphan chat.
            bool any = !core::trim_unicode(user_).empty() || !core::trim_unicode(assistant_).empty();
            // Either transcript may still hold text when the call ends, for instance when the user
            // hangs up in the middle of an answer.
            bool stored = false;
            if (any && ensure_voice_chat(*runs_.store, *chat_id_, session_key_)) {
                stored = persist_voice_turn(*runs_.store, runs_.hub, *chat_id_, "user", user_);
                // The call stands to the left of ||, so the assistant's words are written even
                // when the user's turn was already stored; the other way round they would be
                // skipped.
                stored = persist_voice_turn(*runs_.store, runs_.hub, *chat_id_, "assistant", assistant_) || stored;
            }
            if (stored) maybe_title();
        }
        if (relay_) {
            // Pairs hold pointers, so the transcripts are not copied, and the user's words are
            // relayed ahead of the assistant's. This does not depend on a chat or a store.
            for (auto [text, role] : {std::pair{&user_, "user"}, std::pair{&assistant_, "assistant"}}) {
                const auto trimmed = core::trim_unicode(*text);
                if (!trimmed.empty()) {
                    relay_voice_turn(runs_.comm_plugins, relay_->conversation_id, relay_->stream, role,
                                     std::string(trimmed));
                }
            }
        }
    }

    net::WsSessionPtr client_;
    RunStarter runs_;
    std::string agent_id_;
    std::optional<std::string> chat_id_;
    // Built from agent_id_ and chat_id_, so it must stay declared after both: members are
    // initialised in declaration order.
    std::string session_key_;
    voice::RealtimeSession session_;
    // The bridge keeps the sender itself and gives each tool run a copy.
    std::pair<core::Sender<VoiceToolResult>, core::Receiver<VoiceToolResult>> results_;
    std::optional<KinnRelay> relay_;
    // One context for the whole call, shared by all its tool runs, which may overlap.
    std::shared_ptr<tools::ToolContext> context_;
    std::string user_;
    std::string assistant_;
    // Tool calls started whose output has not come back yet.
    std::size_t pending_ = 0;
    bool chat_bound_sent_ = false;
    bool answering_ = false;     // between ResponseStarted and ResponseDone
    bool response_due_ = false;  // every output is in; ask for an answer at ResponseDone
    bool client_gone_ = false;
};

}  // namespace

void run_voice_bridge(net::WsSessionPtr client, VoiceClientInput input, VoiceParts parts, VoiceConversationQuery query,
                      voice::RealtimeSession session) {
    // `input` stays owned by this function and is lent to the loop, while the bridge takes over
    // the session and the client.
    Bridge bridge(std::move(client), std::move(parts), query, std::move(session));
    bridge.run(input);
}

}  // namespace orvo::server
