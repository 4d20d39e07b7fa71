#pragma once
// A scripted OpenAI-compatible model that calls the os tool: the person's
// message carries "CALL:" and the tool's arguments as JSON; once the tool
// result is there the model says "Done.". Side calls get an empty answer.
// run_os_call sends such a message over a connected interface socket,
// approves what asks for approval, and gives the tool_result frame's data
// once the chat is complete.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/fake_http_server.h"
#include "support/ws_test_client.h"

namespace orvo::test {

ScriptedResponse os_call_model(const RecordedRequest& req);

nlohmann::json run_os_call(WsTestClient& ws, const std::string& message_id, const nlohmann::json& arguments,
                           const std::string& session_id = "e2e-os");

// Only sends the message of run_os_call.
void send_os_call(WsTestClient& ws, const std::string& message_id, const nlohmann::json& arguments,
                  const std::string& session_id = "e2e-os");

// Answers the frame when it asks for approval (approved); true when it did.
bool approve_if_asked(WsTestClient& ws, const nlohmann::json& frame);

}  // namespace orvo::test
