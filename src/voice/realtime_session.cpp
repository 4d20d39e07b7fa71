/*
 * Connects to the realtime service and runs each session as a task between two channels. Commands
 * from the user become websocket messages, and messages from the socket become events. A separate
 * reader task does the blocking reads and hands them over through a small channel, so one loop can
 * wait for commands and incoming messages together and is the only place that handles them. The
 * configuration message must go out before anything else. The session ends when a handler returns
 * false or when either channel is closed and empty.
 */
#include "voice/realtime_session.h"

#include <nlohmann/json.hpp>

#include "core/cancellation.h"
#include "core/log.h"
#include "core/runtime.h"
#include "net/url.h"
#include "net/ws_client.h"
#include "voice/fair_wait.h"

namespace orvo::voice {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_voice::realtime");
    return l;
}

// Every byte a tab or at least 0x20, and none 0x7F.
bool valid_header_value(std::string_view v) {
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and be
    // refused as control characters.
    for (unsigned char c : v) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool loopback_host(std::string_view host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

using Incoming = std::expected<net::WsMessage, net::WsError>;

// Reads the socket until it ends or the session is over, one message at a
// time into `out`; the read itself is never raced against anything.
void read_socket(std::shared_ptr<net::WsClient> ws, core::Sender<Incoming> out, core::CancellationToken stop) {
    // A failed read is passed on as the last message so that the session task can report it.
    // Cancellation is the exception, because it comes from the session task itself, which is
    // already finishing.
    for (;;) {
        auto m = ws->read(std::nullopt, stop);
        const bool end = !m;
        if (end && m.error().kind == net::WsError::Kind::Cancelled) return;
        if (!out.send(std::move(m)) || end) return;
    }
}

// Closed with nothing left (a closed channel takes no new values).
template <typename T>
bool drained(const core::Receiver<T>& rx) {
    // Ready with a size of zero is taken to mean closed, since an open channel is ready only when
    // it holds a value.
    return rx.ready() && rx.size() == 0;
}

std::string client_event(const nlohmann::json& j) { return j.dump(); }

// The state of one running session. Both handle overloads are called from the loop in
// run_realtime_session, so `flags` needs no lock. They return false when the session is to end.
struct SessionTask {
    std::shared_ptr<net::WsClient> ws;
    core::Sender<RealtimeEvent> events;
    SessionFlags flags;

    bool emit(RealtimeEvent e) { return events.send(std::move(e)); }

    // False when the task is to end (after reporting the failure).
    bool send_text(const nlohmann::json& j) {
        // A failed send is reported as an event before the false return ends the loop, so the user
        // learns why the event channel closes.
        if (auto r = ws->send_text(client_event(j)); !r) {
            emit(ev::Error{"realtime send failed: " + r.error().message});
            return false;
        }
        return true;
    }

    bool handle(RealtimeCommand command) {
        return std::visit(
            [&](auto& c) -> bool {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, cmd::Audio>) {
                    // Audio goes out as a binary frame with its bytes unchanged; the other
                    // commands that carry data are sent as JSON text.
                    if (auto r = ws->send_binary(c.bytes); !r) {
                        emit(ev::Error{"realtime send failed: " + r.error().message});
                        return false;
                    }
                    return true;
                } else if constexpr (std::is_same_v<C, cmd::UserText>) {
                    nlohmann::json item = {
                        {"type", "message"},
                        {"role", "user"},
                        {"content", nlohmann::json::array({{{"type", "input_text"}, {"text", c.text}}})}};
                    // The item only adds the text to the conversation; the second message asks for
                    // the answer. If the first send fails, the second is skipped.
                    return send_text({{"type", "conversation.item.create"}, {"item", std::move(item)}}) &&
                           send_text({{"type", "response.create"}});
                } else if constexpr (std::is_same_v<C, cmd::Interrupt>) {
                    if (!send_text({{"type", "input_audio_buffer.clear"}})) return false;
                    // The input buffer is cleared in any case, but a cancel is sent only while a
                    // response is running, since there would be nothing to cancel otherwise.
                    if (!flags.response_active) return true;
                    // Cleared without waiting for the server's response.done, so a second
                    // Interrupt arriving before it sends no second cancel.
                    flags.response_active = false;
                    return send_text({{"type", "response.cancel"}});
                } else if constexpr (std::is_same_v<C, cmd::FunctionOutput>) {
                    nlohmann::json item = {{"type", "function_call_output"}, {"call_id", c.call_id}, {"output", c.output}};
                    // No response is requested here. A user with several outputs can send them all
                    // and then a single CreateResponse.
                    return send_text({{"type", "conversation.item.create"}, {"item", std::move(item)}});
                } else if constexpr (std::is_same_v<C, cmd::CreateResponse>) {
                    return send_text({{"type", "response.create"}});
                } else {
                    (void)ws->close(0);  // no status code, no reason
                    // Ends the session loop without an Error event, because the user asked for the
                    // close.
                    return false;
                }
            },
            command);
    }

    bool handle(Incoming in) {
        using Note = ServerEventReading::Note;
        if (!in) {
            const auto& e = in.error();
            // A closed connection is a normal end and gives no Error event; the user sees it as
            // the event channel closing.
            if (e.kind == net::WsError::Kind::Closed) {
                // Code 1006 stands for a connection that ended without a close frame, so there is
                // no frame to log.
                std::string frame = e.close_info.code == 1006 ? std::string()
                                                               : std::to_string(e.close_info.code) + " " + e.close_info.reason;
                if (e.close_info.code != 1006) log().info("realtime upstream closed", {{"frame", frame}});
                return false;
            }
            emit(ev::Error{"realtime stream error: " + e.message});
            return false;
        }
        // Binary frames are audio already and skip the JSON reader.
        if (in->binary) return emit(ev::AudioDelta{std::move(in->data)});
        auto reading = read_server_event(in->data, flags);
        switch (reading.note) {
            case Note::None: break;
            case Note::Unparseable: log().warn("unparseable realtime event", {{"frame", in->data}}); break;
            case Note::MissingCallId: log().warn("function call event missing call_id/name", {{"frame", in->data}}); break;
            case Note::BenignCancel: log().warn("benign realtime cancel race (ignored)", {{"frame", in->data}}); break;
            case Note::UpstreamError: log().warn("realtime upstream error", {{"frame", in->data}}); break;
            case Note::Unhandled: log().debug("unhandled realtime event", {{"event", reading.type}}); break;
        }
        // A failed emit means nobody receives events any more, which ends the session. An
        // ev::Error from the server does not: it is delivered and the loop goes on.
        for (auto& e : reading.events) {
            if (!emit(std::move(e))) return false;
        }
        return true;
    }
};

}  // namespace

void run_realtime_session(std::unique_ptr<net::WsClient> socket, RealtimeConfig config,
                          core::Receiver<RealtimeCommand> commands, core::Sender<RealtimeEvent> events) {
    SessionTask task{std::shared_ptr<net::WsClient>(std::move(socket)), std::move(events), {}};
    // Sent before the reader starts and before any command is taken, so that it is the first
    // message on the socket. On failure the early return destroys the events sender after the
    // error has been queued.
    if (auto r = task.ws->send_text(client_event(session_update_message(config))); !r) {
        task.emit(ev::Error{"session.update failed: " + r.error().message});
        return;
    }
    core::CancellationToken stop;
    // With room for one message, the reader stops reading while the session task is busy, instead
    // of piling up messages in memory.
    auto [in_tx, in_rx] = core::channel<Incoming>(1);
    // The reader holds its own share of the socket, so the socket outlives this function if the
    // reader is still returning from a read.
    auto reader = core::spawn([ws = task.ws, tx = std::move(in_tx), token = stop]() mutable {
        read_socket(std::move(ws), std::move(tx), std::move(token));
    }, "realtime socket reader");
    // The position in this list is the number that next() returns: 0 for commands, 1 for socket
    // messages.
    FairWait<2> wait({&commands, &in_rx});
    for (;;) {
        bool go_on;
        if (wait.next() == 0) {
            auto c = commands.try_recv();
            if (!c) {
                // Being woken does not guarantee a value. Only a closed and empty channel ends the
                // loop; otherwise it waits again.
                if (drained(commands)) break;  // every sender gone
                continue;
            }
            go_on = task.handle(std::move(*c));
        } else {
            auto m = in_rx.try_recv();
            if (!m) {
                if (drained(in_rx)) break;  // the reader ended
                continue;
            }
            go_on = task.handle(std::move(*m));
        }
        if (!go_on) break;
    }
    // Both steps are needed to release the reader: the token ends a read in progress, and closing
    // the channel ends a send that is waiting for room.
    stop.cancel();
    in_rx.close();
    log().debug("realtime session task ended");
}

std::expected<RealtimeDial, VoiceError> realtime_dial_request(const RealtimeConfig& config) {
    RealtimeDial dial;
    dial.url = config.url + "?model=" + config.model;
    if (config.conversation_id) dial.url += "&conversation_id=" + *config.conversation_id;
    auto parts = net::parse_url(dial.url);
    if (!parts) return std::unexpected(VoiceError{"bad realtime url: " + parts.error()});
    if (parts->scheme == "ws") {
        if (!loopback_host(parts->host)) return std::unexpected(VoiceError{"bad realtime url: insecure scheme"});
    } else if (parts->scheme != "wss") {
        return std::unexpected(VoiceError{"bad realtime url: unsupported scheme " + parts->scheme});
    }
    const std::string bearer = "Bearer " + config.api_key;
    // A line break in the key would end the header early, so the dial is refused here. The bot id
    // below is optional and is just left out in the same case.
    if (!valid_header_value(bearer)) return std::unexpected(VoiceError{"invalid bearer token"});
    dial.headers.set("Authorization", bearer);
    if (config.bot_id && valid_header_value(*config.bot_id)) dial.headers.set("X-Bot-ID", *config.bot_id);
    return dial;
}

// Dials on the calling thread, so connection errors come back as the return value; later failures
// arrive as events. The returned handle keeps the command sender and the event receiver, and the
// task owns the opposite ends and the socket.
std::expected<RealtimeSession, VoiceError> connect_realtime(RealtimeConfig config) {
    auto dial = realtime_dial_request(config);
    if (!dial) return std::unexpected(std::move(dial.error()));
    auto ws = net::WsClient::connect(dial->url, {.headers = std::move(dial->headers)});
    if (!ws) return std::unexpected(VoiceError{"realtime dial failed: " + ws.error().message});
    // Logs the configured URL and not the dialled one, which may carry the conversation id in its
    // query.
    log().info("realtime session connected", {{"endpoint", config.url}, {"model", config.model}});
    auto [cmd_tx, cmd_rx] = core::channel<RealtimeCommand>(kSessionChannelCapacity);
    auto [ev_tx, ev_rx] = core::channel<RealtimeEvent>(kSessionChannelCapacity);
    core::spawn(
        [ws = std::move(*ws), config = std::move(config), cmd_rx = std::move(cmd_rx), ev_tx = std::move(ev_tx)]() mutable {
            run_realtime_session(std::move(ws), std::move(config), std::move(cmd_rx), std::move(ev_tx));
        },
        "realtime session");
    return RealtimeSession{std::move(cmd_tx), std::move(ev_rx)};
}

}  // namespace orvo::voice
