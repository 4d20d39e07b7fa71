#pragma once
// One app's socket, /ws/app/<id>: it greets the page with
// {"type":"connected","data":{"agentId":…}}, then forwards the client
// events of the hub that name the app's agent (its id as "agentId", or one
// of its surfaces): an app sees no other agent's events, which may carry
// that agent's conversations. The page's "ping" and "action" frames go to
// every client as "app_ping" and "app_action"; its interface actions for
// the app's own surfaces go to the agent-to-UI actions, as an app's.
#include <functional>
#include <memory>
#include <string>

#include "net/ws_session.h"

namespace orvo::server {
class EventHub;
namespace a2ui {
struct A2uiAction;
}
}  // namespace orvo::server

namespace orvo::server::apps {

struct AppSocketParts {
    std::shared_ptr<EventHub> hub;                        // none: nothing is forwarded
    std::function<void(a2ui::A2uiAction)> handle_action;  // none: actions are dropped
};

net::WsCallbacks app_socket_session(AppSocketParts parts, std::string agent_id);

}  // namespace orvo::server::apps
