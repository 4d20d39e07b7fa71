#pragma once
// The /ws frames by which the user answers a waiting run ("approval_response",
// "ask_response", "plan_response"), and two that need no run
// ("request_introduction", "presence"). None of them answers on the socket.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server {

struct AppState;

// Handles the frame when `type` is one of the five; false otherwise.
bool handle_answer_frame(const AppState& state, const std::string& type, const nlohmann::json& frame);

}  // namespace orvo::server
