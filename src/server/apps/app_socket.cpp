#include "server/apps/app_socket.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "server/a2ui/a2ui_actions.h"
#include "server/apps/app_socket_frame.h"
#include "server/runs/event_hub.h"

namespace orvo::server::apps {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

// The hub's events for one agent, as client frames.
class AgentFeed final : public net::WsFeed {
public:
    AgentFeed(HubReceiver rx, std::string agent_id) : rx_(std::move(rx)), agent_id_(std::move(agent_id)) {}

    bool take(std::vector<std::shared_ptr<const std::string>>& out, std::size_t max) override {
        events_.clear();
        auto taken = rx_.try_take(events_, max);
        if (taken.skipped > 0) log().warn("ws/app: client lagged", {{"agent", agent_id_}, {"skipped", taken.skipped}});
        for (const auto& event : events_) {
            if (event_names_agent(event->data.get(), agent_id_)) out.push_back(shared_hub_frame(*event));
        }
        events_.clear();
        return !taken.closed;
    }
    core::WaitRegistration on_ready(std::function<void()> wake) override { return rx_.subscribe(std::move(wake)); }

private:
    HubReceiver rx_;
    std::string agent_id_;
    std::vector<HubEventPtr> events_;
};

}  // namespace

net::WsCallbacks app_socket_session(AppSocketParts parts, std::string agent_id) {
    auto shared = std::make_shared<const AppSocketParts>(std::move(parts));
    auto id = std::make_shared<const std::string>(std::move(agent_id));
    net::WsCallbacks cb;
    cb.on_open = [shared, id](const net::WsSessionPtr& ws) {
        // Subscribed before the welcome, so nothing sent after it is missed.
        auto rx = shared->hub ? std::optional<HubReceiver>(shared->hub->subscribe()) : std::nullopt;
        if (!ws->send_text(app_socket_welcome(*id))) {
            ws->close();
            return;
        }
        if (rx) ws->attach_feed(std::make_shared<AgentFeed>(std::move(*rx), *id));
    };
    cb.on_message = [shared, id](const net::WsSessionPtr&, net::WsMessage msg) {
        if (msg.binary) return;
        if (auto said = read_app_announcement(msg.data, *id)) {
            if (shared->hub) shared->hub->broadcast_event(std::move(said->type), std::move(said->data.get()));
            return;
        }
        if (!shared->handle_action) return;
        auto action = read_app_socket_action(msg.data, *id);
        if (!action) return;
        shared->handle_action(a2ui::A2uiAction{a2ui::A2uiActionSource::app, *id, std::move(action->surface_id),
                                               std::move(action->name), std::move(action->component),
                                               std::move(action->context)});
    };
    return cb;
}

}  // namespace orvo::server::apps
