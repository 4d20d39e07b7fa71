/*
 * Answers one call of the "orvo" tool: run_orvo_tool reads the action and resource from the
 * arguments and hands them to one handler, which gives back a text and an error flag. A chat takes
 * its session's turn, starts a run and folds the run's events into one answer until the run ends,
 * the deadline passes or the caller gives up. The turns live in one table for the process, so
 * chats from different threads queue by session name. A missing runner, event bus, store or
 * session manager is reported as an error text.
 */
#include "server/mcp_server/orvo_tool.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/run_events.h"
#include "agent/definitions/entity_config.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/json_write.h"
#include "core/runtime.h"
#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "server/chat/chat_run.h"
#include "server/chat/chat_service.h"
#include "tools/events.h"

namespace orvo::server::mcp_server {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDefaultChatTimeout{300};
constexpr std::chrono::seconds kMaxChatTimeout{600};

// A missing member, one of another type and an empty string all read as "", so a caller that needs
// a value tests only for empty.
std::string text_member(const json& args, const char* name) {
    if (!args.is_object()) return {};
    auto it = args.find(name);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The longest a stopped chat keeps its session after the caller has had the answer. A run that
// takes longer to end loses the turn, so that it cannot block the session for good.
constexpr std::chrono::seconds kStoppedRunWait{60};

using SessionGate = std::binary_semaphore;

// The one chat of a session: its gate taken, given back when this goes (on
// whichever thread that is).
class SessionTurn {
public:
    // The gate must already be acquired: the destructor releases it, and a release without an
    // acquire would push the semaphore past its maximum of 1.
    explicit SessionTurn(std::shared_ptr<SessionGate> gate) : gate_(std::move(gate)) {}
    // Moving empties the source's pointer, so the gate is released once however often the turn
    // changes hands.
    SessionTurn(SessionTurn&& o) noexcept = default;
    // Assigning over a held turn would drop its gate without releasing it, and chats waiting there
    // would run into their deadlines.
    SessionTurn& operator=(SessionTurn&&) = delete;
    ~SessionTurn() {
        // This may run on another thread than the acquire. A semaphore allows that, while a mutex
        // must be unlocked by the thread that locked it.
        if (gate_) gate_->release();
    }

private:
    std::shared_ptr<SessionGate> gate_;
};

// One gate per MCP session name, alive while a chat holds or waits for it.
class SessionGates {
public:
    // Finds or makes the gate under the lock but waits for it outside, so a long chat on one
    // session holds up neither the table nor other sessions. The result is empty when the deadline
    // passes first.
    std::optional<SessionTurn> take(const std::string& name, Clock::time_point deadline) {
        std::shared_ptr<SessionGate> gate;
        {
            std::lock_guard lk(mu_);
            // The map holds weak pointers, so a name whose last holder and waiter have gone leaves
            // an expired entry behind. Sweeping on each call keeps old names from piling up.
            for (auto it = gates_.begin(); it != gates_.end();) {
                it = it->second.expired() ? gates_.erase(it) : std::next(it);
            }
            auto& cell = gates_[name];
            // The look-up and the store below must happen under the same lock: two chats that both
            // found no gate would make one each and run side by side.
            gate = cell.lock();
            if (!gate) {
                // The count starts at 1, so the first chat to ask gets through and the next one
                // waits for its release.
                gate = std::make_shared<SessionGate>(1);
                cell = gate;
            }
        }
        if (!gate->try_acquire_until(deadline)) return std::nullopt;
        return SessionTurn(std::move(gate));
    }

private:
    std::mutex mu_;
    std::map<std::string, std::weak_ptr<SessionGate>> gates_;
};

// One table for the whole process, because the turns mean something only if all chats share them.
SessionGates& session_gates() {
    static SessionGates gates;
    return gates;
}

// A run stopped at the time-out still finishes its last steps; the session
// stays taken until it has, so that the next chat does not interleave with it.
void release_after_run(agent::RunEventReceiver events, SessionTurn turn) {
    // Receiver and turn are moved into the task, so the gate stays taken until the task is
    // destroyed, while the caller gets its answer without waiting.
    core::spawn(
        [events = std::move(events), turn = std::move(turn)]() mutable {
            // Fixed before the loop, so the wait has one total limit and does not start again with
            // each event.
            const auto until = Clock::now() + kStoppedRunWait;
            while (true) {
                const auto now = Clock::now();
                if (now >= until) break;
                auto e = events.recv_for(std::chrono::ceil<std::chrono::milliseconds>(until - now));
                // The events are read only to find the end of the run. A failed receive, a
                // time-out included, ends the wait as well.
                if (!e || agent::is_done(*e)) break;
            }
        },
        "mcp chat stop");
}

// Runs one prompt and blocks until there is an answer. Text deltas are joined as they come, tool
// names are collected for a closing line, and the turn taken here is given back on return or
// handed to release_after_run when the run has to be stopped.
OrvoToolResult chat(const McpServerParts& state, const json& args, const OrvoCallControl& control) {
    const std::string message = text_member(args, "message");
    if (message.empty()) return {"Missing 'message' parameter", true};
    std::string session_id = text_member(args, "session_id");
    // The default is for a session_id that is missing or not a string; the text alone could not
    // tell those cases from an empty string.
    if (!args.is_object() || !args.contains("session_id") || !args["session_id"].is_string()) {
        session_id = "mcp-default";
    }
    const std::string session_name = "mcp-" + session_id;
    // Set before the turn is taken, so waiting for the session counts too: with a time-out of 300
    // seconds and 100 spent behind another chat, 200 remain for the run.
    const auto deadline = Clock::now() + orvo_chat_timeout(args);
    if (!state.runner) return {"Runner error: the agent runner is not running", true};

    auto turn = session_gates().take(session_name, deadline);
    if (!turn) return {"[Timed out]", true};

    core::CancellationToken token;
    agent::RunRequest request = mcp_run_request(state);
    // Replaces the general "mcp" key set by mcp_run_request, so that the run belongs to the
    // session whose turn is held.
    request.session_key = session_name;
    request.prompt = message;
    request.channel = "mcp";
    request.cancel_token = token;
    auto events = state.runner->run(std::move(request));
    if (!events) return {"Runner error: " + events.error().message, true};

    OrvoToolResult out;
    std::vector<std::string> tools_used;
    bool timed_out = false;
    bool cancelled = false;
    bool finished = false;
    // RunFailed does not end the loop; it adds its message and the loop reads on to RunDone or to
    // the end of the events.
    while (!finished) {
        const auto now = Clock::now();
        // Looked at once per pass, and a pass waits at most kChatActivityTick, so a caller that
        // gives up is noticed within about a second.
        if (control.cancel.is_cancelled()) {
            cancelled = true;
            break;
        }
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        if (control.on_activity) control.on_activity();
        // Rounded up because a remainder under a millisecond, say 0.4 ms, would otherwise become a
        // wait of 0 and make the loop spin until the deadline.
        auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kChatActivityTick);
        auto event = events->recv_for(wait);
        if (!event) {
            // A time-out here is only the end of one tick. Another receive error means no more
            // events will be read, and the text gathered so far is the answer.
            if (event.error() == core::RecvError::Timeout) continue;
            break;
        }
        std::visit(agent::overloaded{
                       [&](const agent::TextDelta& e) { out.text += e.text; },
                       [&](const agent::ToolStart& e) { tools_used.push_back(e.name); },
                       [&](const agent::RunFailed& e) {
                           out.text += "\n[Error: " + e.message + "]";
                           out.is_error = true;
                       },
                       [&](const agent::RunDone&) { finished = true; },
                       [](const auto&) {},
                   },
                   *event);
    }
    // The run may still be working when the loop was left this way, so it is told to stop and the
    // session's turn goes to the background task instead of ending with this function.
    if (timed_out || cancelled) {
        token.cancel();
        release_after_run(std::move(*events), std::move(*turn));
        const std::string mark = timed_out ? "[Timed out]" : "[Cancelled]";
        // Text received before the stop is kept and the mark follows it: "Hi" becomes "Hi", a
        // blank line and "[Timed out]". The list of tools comes after the mark.
        out.text += out.text.empty() ? mark : "\n\n" + mark;
        out.is_error = true;
    }
    if (!tools_used.empty()) {
        out.text += "\n\n[Tools used: ";
        for (std::size_t i = 0; i < tools_used.size(); ++i) {
            if (i) out.text += ", ";
            out.text += tools_used[i];
        }
        out.text += "]";
    }
    return out;
}

OrvoToolResult emit(const McpServerParts& state, const json& args) {
    const std::string source = text_member(args, "source");
    if (source.empty()) return {"Missing 'source' parameter", true};
    if (!state.tool_events) return {"Failed to emit event: the event bus is not running", true};
    // A missing payload is sent as JSON null, and one that is there goes out whatever its JSON
    // type. args is known to be an object, since source was read from it.
    json payload = nullptr;
    if (auto it = args.find("payload"); it != args.end()) payload = *it;
    tools::emit_tool_event(*state.tool_events, tools::ToolEvent{.source = source,
                                                               .origin = "mcp",
                                                               .payload = std::move(payload),
                                                               .timestamp = tools::tool_event_now()});
    return {"Event '" + source + "' emitted", false};
}

// Writes the items as one indented JSON array, each through the db::write_json overload for its
// type, so a new item type needs such an overload.
template <class T>
std::string pretty_array(const std::vector<T>& items) {
    core::JsonWriter w(core::JsonStyle::indented);
    w.begin_array();
    for (const auto& item : items) db::write_json(w, item);
    w.end_array();
    return w.take();
}

OrvoToolResult list(const McpServerParts& state) {
    if (!state.store) return {"Failed to list sessions: the store is not open", true};
    auto sessions = db::list_mcp_sessions(*state.store);
    if (!sessions) return {"Failed to list sessions: " + sessions.error().to_string(), true};
    return {pretty_array(*sessions), false};
}

OrvoToolResult history(const McpServerParts& state, const std::string& resource) {
    const std::string name = orvo_session_name(resource);
    auto manager = state.sessions;
    if (!manager) return {"Failed to get history: the session manager is not running", true};
    // The messages are stored under the session's id, so the name has to be resolved first; a
    // failure at either step gives the same kind of error text.
    auto id = manager->session_id_for_key(name);
    if (!id) return {"Failed to get history: " + id.error().to_string(), true};
    auto messages = agent::get_session_messages(*manager, *id);
    if (!messages) return {"Failed to get history: " + messages.error().to_string(), true};
    return {pretty_array(*messages), false};
}

OrvoToolResult reset(const McpServerParts& state, const std::string& resource) {
    const std::string name = orvo_session_name(resource);
    auto id = find_session_id(state, name);
    // Starts as a copy of the look-up, so a failed look-up carries its error to the one check
    // below. Only a found session goes on to start a new chat, and without a store that step
    // counts as not found.
    types::Result<std::string> chat_id = id;
    if (id) {
        chat_id = state.store ? chat_service(state).start_session_chat(*id)
                              : types::Result<std::string>(std::unexpected(types::CoreError::not_found()));
    }
    if (!chat_id) return {"Failed to reset session: " + chat_id.error().to_string(), true};
    return {"Session '" + resource + "' reset", false};
}

}  // namespace

agent::RunRequest mcp_run_request(const McpServerParts& state) {
    agent::RunRequest request;
    // The entity's overrides go in first, so the fixed values below win over whatever they set.
    // Moving this line down could let the configuration change the origin or the full access of an
    // MCP run.
    if (state.store) apply_entity_run_overrides(request, agent::resolve_entity_config(*state.store, "main", "main"));
    request.session_key = "mcp";
    request.origin = tools::Origin::Mcp;
    request.full_access = false;
    request.can_ask_owner = false;
    return request;
}

std::chrono::seconds orvo_chat_timeout(const json& args) {
    if (!args.is_object()) return kDefaultChatTimeout;
    auto it = args.find("timeout_secs");
    // A negative number, a fraction or a text such as "60" is not an unsigned number and gives the
    // default of 300.
    if (it == args.end() || !it->is_number_unsigned()) return kDefaultChatTimeout;
    const auto secs = it->get<std::uint64_t>();
    // Compared as unsigned before the conversion, so a huge number cannot wrap into a negative
    // duration: 45 stays 45, while 900 and the largest 64-bit value both give 600.
    return secs >= static_cast<std::uint64_t>(kMaxChatTimeout.count()) ? kMaxChatTimeout
                                                                       : std::chrono::seconds(secs);
}

std::string orvo_session_name(const std::string& resource) {
    // "debug" and "mcp-debug" therefore name the same session, "mcp-debug".
    return resource.starts_with("mcp-") ? resource : "mcp-" + resource;
}

// The first matching line decides. "emit" ignores the resource, "send" and "list" need their fixed
// one, and "reset" and "history" take any non-empty resource as a session name, so "chat" with
// "reset" means the session "mcp-chat".
OrvoToolResult run_orvo_tool(const McpServerParts& state, const json& args, const OrvoCallControl& control) {
    const std::string action = text_member(args, "action");
    const std::string resource = text_member(args, "resource");
    if (action == "send" && resource == "chat") return chat(state, args, control);
    if (action == "emit") return emit(state, args);
    if (action == "list" && resource == "sessions") return list(state);
    if (action == "reset" && !resource.empty()) return reset(state, resource);
    if (action == "history" && !resource.empty()) return history(state, resource);
    return {"Unknown orvo action '" + action + "' on resource '" + resource + "'", true};
}

const json& orvo_tool_definition() {
    // Built once on the first call, which C++ makes safe between threads, and then handed out by
    // reference.
    static const json definition = [] {
        auto prop = [](const char* type, const char* description) {
            return json{{"description", description}, {"type", type}};
        };
        // The schema requires only "action", since the other arguments depend on it; the handlers
        // check those themselves. The limits and defaults in the descriptions must be kept in step
        // with the constants above.
        return json{
            {"name", "orvo"},
            {"description",
             "Chat with orvo's agent and manage sessions. For skills/workflows/agents use the existing skill(), "
             "work(), agent() tools.\n"
             "\n"
             "Chat:\n"
             "  orvo(resource: \"chat\", action: \"send\", message: \"...\")\n"
             "  orvo(resource: \"chat\", action: \"send\", message: \"...\", session_id: \"debug\")\n"
             "\n"
             "Events:\n"
             "  orvo(action: \"emit\", source: \"my.event\")\n"
             "\n"
             "Sessions:\n"
             "  orvo(resource: \"sessions\", action: \"list\")\n"
             "  orvo(resource: \"my-session\", action: \"history\")\n"
             "  orvo(resource: \"my-session\", action: \"reset\")"},
            {"inputSchema",
             {{"type", "object"},
              {"required", json::array({"action"})},
              {"properties",
               {{"resource", prop("string", "Target: 'chat', 'sessions', or a session id")},
                {"action", prop("string", "send, list, history, reset, emit")},
                {"message", prop("string", "Chat message (for action: send)")},
                {"session_id", prop("string", "Session ID for chat continuity (default: mcp-default)")},
                {"timeout_secs", prop("integer", "Max wait seconds for chat (default: 300, max: 600)")},
                {"source", prop("string", "Event source (for action: emit)")},
                {"payload", prop("object", "Event payload (for action: emit)")}}}}},
        };
    }();
    return definition;
}

}  // namespace orvo::server::mcp_server
