#pragma once
// A "chat" frame from the interface: acknowledge it, check it, work out the
// session key and start the chat run on the "main" lane.
#include <nlohmann/json.hpp>

namespace orvo::server {

struct AppState;

// `frame` is the whole parsed frame; its "data" member holds the message.
void dispatch_chat(const AppState& state, const nlohmann::json& frame);

}  // namespace orvo::server
