#include "server/socket/client_socket.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "core/log.h"
#include "server/http/handler_glue.h"
#include "server/router_parts.h"
#include "server/runs/run_registry.h"
#include "server/socket/frame_table.h"
#include "server/socket/socket_bundle.h"
#include "server/socket/socket_frame.h"
#include "server/socket/socket_frame_parse.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

json summaries_json(const std::vector<RunSummary>& runs) {
    json out = json::array();
    for (const auto& r : runs) out.push_back(to_json(r));
    return out;
}

std::string direct_frame(const char* type, json data) {
    json f = json::object();
    f["data"] = std::move(data);
    f["type"] = type;
    return f.dump();
}

// One connection's state, shared by its callbacks.
struct ClientConnection {
    explicit ClientConnection(std::shared_ptr<const SocketBundle> s) : state(std::move(s)) {}
    std::shared_ptr<const SocketBundle> state;  // shared by every connection
    SeenMessageIds seen;
};

static_assert(kMaxSocketFrameBytes == kMaxBodyBytes, "a socket frame has the limits of a request body");

void on_text_frame(ClientConnection& conn, const net::WsSessionPtr& ws, const std::string& text) {
    auto parsed = parse_socket_frame(text);
    if (!parsed) {
        const auto& err = parsed.error();
        if (err.answered()) {
            log().warn("ws client message refused", {{"bytes", text.size()}, {"error", err.message}});
            ws->send_text(socket_error_frame(err.message));
        } else {
            log().debug("ws client message is not a JSON object", {{"bytes", text.size()}});
        }
        return;
    }
    const json& frame = *parsed;
    auto type = frame_text(frame, "type").value_or("");
    // Frames are logged by type and size only; their contents may hold secrets.
    log().debug("ws client message", {{"type", type}, {"bytes", text.size()}});
    const auto* bound = find_frame_handler(client_frame_handlers(), type);
    if (!bound) {
        log().debug("unhandled ws client frame", {{"type", type}});
        return;
    }
    const std::function<void(std::string)> reply = [&ws](std::string f) { ws->send_text(std::move(f)); };
    bound->handler(FrameCall{*conn.state, frame, conn.seen, reply});
}

void chat(const FrameCall& call) {
    if (auto id = frame_text(call.frame, wire::frames::chat::message_id); id && call.seen.duplicate(*id)) {
        log().debug("duplicate chat message ignored", {{"message_id", *id}});
        return;
    }
    if (call.state.chat) call.state.chat(call.frame);
}

void rewrite(const FrameCall& call) {
    if (auto id = frame_text(call.frame, wire::frames::rewrite::message_id); id && call.seen.duplicate(*id)) {
        log().debug("duplicate rewrite ignored", {{"message_id", *id}});
        return;
    }
    if (call.state.rewrite) call.state.rewrite(call.frame);
}

constexpr FrameBinding kConnectionFrames[] = {
    {wire::frames::connect::type, [](const FrameCall& c) { c.reply(R"({"type":"auth_ok"})"); }},
    {wire::frames::auth::type, [](const FrameCall& c) { c.reply(R"({"type":"auth_ok"})"); }},
    {wire::frames::ping::type, [](const FrameCall& c) { c.reply(R"({"type":"pong"})"); }},
    {wire::frames::chat::type, chat},
    {wire::frames::rewrite::type, rewrite},
};

}  // namespace

namespace {

class HubFeed final : public net::WsFeed {
public:
    HubFeed(std::shared_ptr<const EventHub> hub, EventHub::Subscription sub)
        : hub_(std::move(hub)), rx_(std::move(sub.rx)), next_seq_(sub.next_seq) {}

    bool take(std::vector<std::shared_ptr<const std::string>>& out, std::size_t max) override {
        events_.clear();
        auto taken = rx_.try_take(events_, max);
        if (taken.skipped > 0) {
            log().warn("ws client lagged by " + std::to_string(taken.skipped) + " messages, continuing");
            // What was skipped is gone, but not the ends of the turns in it:
            // the client would wait for them for ever.
            const std::uint64_t upto = events_.empty() ? next_seq_ + taken.skipped : events_.front()->seq;
            for (const auto& end : hub_->turn_ends_between(next_seq_, upto)) out.push_back(shared_hub_frame(*end));
        }
        for (const auto& event : events_) out.push_back(shared_hub_frame(*event));
        if (!events_.empty()) next_seq_ = events_.back()->seq + 1;
        events_.clear();
        return !taken.closed;
    }
    core::WaitRegistration on_ready(std::function<void()> wake) override { return rx_.subscribe(std::move(wake)); }

private:
    std::shared_ptr<const EventHub> hub_;
    HubReceiver rx_;
    std::uint64_t next_seq_;        // the seq of the next event this client should get
    std::vector<HubEventPtr> events_;  // reused between takes
};

}  // namespace

std::shared_ptr<net::WsFeed> hub_feed(const std::shared_ptr<EventHub>& hub) {
    return std::make_shared<HubFeed>(hub, hub->subscribe_in_order());
}

std::optional<json> take_update_failure(const std::filesystem::path& data_dir) {
    const auto path = data_dir / "UPDATE_FAILED.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    in.close();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Gone already: a client connecting at the same moment took the notice.
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return json{{"error", text}};
    return value;
}

namespace {

void publish_cancelled(const SocketBundle& state, const std::string& session_id) {
    if (state.hub) state.hub->broadcast_event("chat_cancelled", json{{"session_id", session_id}});
}

void cancel(const FrameCall& call) {
    const auto& data = frame_data(call.frame);
    const auto* registry = call.state.run_registry.get();
    namespace in = wire::frames::cancel;
    auto session_id = frame_text(data, in::session_id).value_or("default");
    auto entity_id = frame_text(data, in::entity_id);
    if (!entity_id) entity_id = frame_text(data, in::agent_id);  // the interface names the agent so
    if (auto run_id = frame_text(data, in::run_id)) {
        if (registry && registry->cancel_run(*run_id)) {
            log().info("cancelled run by run_id", {{"run_id", *run_id}});
        } else {
            log().info("cancel: run_id not found", {{"run_id", *run_id}});
        }
    } else if (entity_id) {
        bool any = registry && registry->cancel_entity_runs(*entity_id);
        log().info("cancelled runs by entity_id", {{"entity_id", *entity_id}, {"any", any}});
    } else if (registry && registry->cancel_session_run(session_id)) {
        log().info("cancelled run by session", {{"session_id", session_id}});
    } else {
        // Nothing of that session runs: nothing else is stopped.
        log().info("cancel: no active runs", {{"session_id", session_id}});
    }
    publish_cancelled(call.state, session_id);
}

void cancel_all(const FrameCall& call) {
    const auto* registry = call.state.run_registry.get();
    auto n = registry ? registry->cancel_all_runs() : 0;
    log().warn("emergency cancel_all", {{"count", n}});
    publish_cancelled(call.state, "all");
}

void check_stream(const FrameCall& call) {
    const auto* registry = call.state.run_registry.get();
    auto session_id = frame_text(frame_data(call.frame), wire::frames::check_stream::session_id).value_or("default");
    bool running = registry && registry->has_session_run(session_id);
    call.reply(direct_frame("stream_status", json(wire::answers::StreamStatusFrameData{
                                                 .session_id = session_id, .status = running ? "running" : "idle"})));
}

void list_active_runs(const FrameCall& call) {
    const auto* registry = call.state.run_registry.get();
    auto runs = registry ? registry->list_active_runs() : std::vector<RunSummary>{};
    call.reply(direct_frame("active_runs", json(wire::answers::ActiveRunsFrameData{.runs = summaries_json(runs)})));
}

void list_run_children(const FrameCall& call) {
    const auto* registry = call.state.run_registry.get();
    auto run_id = frame_text(frame_data(call.frame), wire::frames::list_run_children::run_id).value_or("");
    auto children = registry ? registry->list_run_children(run_id) : std::vector<RunSummary>{};
    call.reply(direct_frame("run_children", json(wire::answers::RunChildrenFrameData{
                                                .run_id = run_id, .children = summaries_json(children)})));
}

constexpr FrameBinding kRunControlFrames[] = {
    {wire::frames::cancel::type, cancel},
    {wire::frames::cancel_all::type, cancel_all},
    {wire::frames::check_stream::type, check_stream},
    {wire::frames::list_active_runs::type, list_active_runs},
    {wire::frames::list_run_children::type, list_run_children},
};

}  // namespace

std::span<const FrameBinding> connection_frames() { return kConnectionFrames; }
std::span<const FrameBinding> run_control_frames() { return kRunControlFrames; }

net::WsCallbacks handle_client_ws(std::shared_ptr<const SocketBundle> state) {
    auto conn = std::make_shared<ClientConnection>(std::move(state));
    net::WsCallbacks cb;
    cb.on_open = [conn](const net::WsSessionPtr& ws) {
        log().info("ws client connected — starting handle_client_ws");
        // Subscribe before the welcome, so that nothing sent after it is missed.
        std::shared_ptr<net::WsFeed> feed;
        if (conn->state->hub) feed = hub_feed(conn->state->hub);
        json welcome_frame = wire::answers::ConnectedFrame{.version = std::string(kServerVersion)};
        welcome_frame["type"] = "connected";
        const auto welcome = welcome_frame.dump();
        log().debug("ws sending welcome: " + welcome);
        if (!ws->send_text(welcome)) {
            log().warn("ws welcome send failed: session closed");
            return;
        }
        log().debug("ws welcome sent successfully");
        if (auto dir = config::resolve_data_dir()) {
            if (auto notice = take_update_failure(*dir)) {
                ws->send_text(json{{"data", std::move(*notice)}, {"type", "update_error"}}.dump());
            }
        }
        if (feed) ws->attach_feed(std::move(feed));
    };
    cb.on_message = [conn](const net::WsSessionPtr& ws, net::WsMessage msg) {
        if (msg.binary) return;
        on_text_frame(*conn, ws, msg.data);
    };
    cb.on_close = [](const net::WsSessionPtr&, const net::WsCloseInfo&) { log().info("ws client disconnected"); };
    return cb;
}

}  // namespace orvo::server
