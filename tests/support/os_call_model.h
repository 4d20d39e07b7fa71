#pragma once
// A scripted OpenAI-compatible model that calls the os tool: the person's
// message carries "CALL:" and the tool's arguments as JSON; once the tool
// result is there the model says "Done." (arguments with a text "__tool" call
// that tool instead). Side calls get an empty answer.
// run_os_call sends such a message over a connected interface socket,
// approves what asks for approval, and gives the tool_result frame's data
// once the chat is complete.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/ws_session.h"

namespace orvo::test {

ScriptedResponse os_call_model(const RecordedRequest& req);

nlohmann::json run_os_call(WsTestClient& ws, const std::string& message_id, const nlohmann::json& arguments,
                           const std::string& session_id = "e2e-os");

// Only sends the message of run_os_call.
void send_os_call(WsTestClient& ws, const std::string& message_id, const nlohmann::json& arguments,
                  const std::string& session_id = "e2e-os");

// Answers the frame when it asks for approval (approved); true when it did.
bool approve_if_asked(WsTestClient& ws, const nlohmann::json& frame);

// The real program with a provider profile whose model is os_call_model,
// and an interface socket opened to it.
class OsCallProgram {
public:
    explicit OsCallProgram(OrvoProcess::Options options = {});
    // Empty once all of that stands; otherwise why it does not.
    const std::string& error() const { return error_; }

    OrvoProcess orvo;
    FakeHttpServer vendor;
    std::optional<WsSession> ws;

private:
    std::string error_;
};

}  // namespace orvo::test
