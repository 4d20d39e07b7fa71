#pragma once
// The interface's socket (/ws): a welcome, then every hub event forwarded as
// a JSON text frame, while the client's frames are read and handled one at
// a time.
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/cancellation.h"
#include "net/ws_session.h"
#include "server/event_hub.h"

namespace orvo::server {

struct AppState;

// The session callbacks of one /ws connection.
net::WsCallbacks handle_client_ws(AppState state);

// Whether the client's socket takes another frame now.
enum class SocketRoom { Ready, Wait, Closed };

// Forwards hub events to `send` until the hub closes, `stop` is cancelled
// or `send` reports the socket gone. Before each event it asks `room` (when
// given), which may block a while: a socket whose queue is backed up is not
// sent to, so its events wait in the receiver. A receiver that fell behind
// logs how many events it skipped and goes on.
void forward_hub_events(HubReceiver& rx, const core::CancellationToken& stop,
                        const std::function<bool(std::string)>& send,
                        const std::function<SocketRoom()>& room = {});
// The same, handing each frame's text as shared with the other clients'
// forwarders (serialised once per event).
void forward_hub_frames(HubReceiver& rx, const core::CancellationToken& stop,
                        const std::function<bool(std::shared_ptr<const std::string>)>& send,
                        const std::function<SocketRoom()>& room = {});

// The run-control frames: "cancel", "cancel_all", "check_stream",
// "list_active_runs", "list_run_children". Direct answers go to `reply`.
// False when `type` is not one of them.
bool handle_run_control(const AppState& state, const std::string& type, const nlohmann::json& frame,
                        const std::function<void(std::string)>& reply);

}  // namespace orvo::server
