#pragma once
// An app's runs of an agent: one full agent turn (prompt, tools, session
// history) in the session "app:<agent id>:api" on the lane "events",
// answered whole (invoke) or as server-sent events (stream). The run is
// stopped as soon as its caller stops reading.
//
//   AppAgentRuns runs{starter, std::chrono::minutes(10)};
//   auto answer = runs.invoke(request, agent);   // {"text", "tools"}
//   runs.stream(request, agent, writer);         // data: frames
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "server/apps/app_api_model.h"
#include "server/chat/chat_run.h"
#include "types/error.h"
#include "wire/answers.h"

namespace orvo::net {
class StreamWriter;
}

namespace orvo::server::apps {

// The request body; no "message", a "message" or "agent" that is not a
// string, or a member given twice makes it unreadable (422).
struct AgentInvokeRequest {
    std::string message;
    std::optional<std::string> agent;  // another agent to run (needs "subagent:<id>")
    core::OptionalJson data;           // the app's data for the run (absent or null: none)
};
const core::JsonRecord<AgentInvokeRequest>& json_record(core::JsonTag<AgentInvokeRequest>);

// "App data context: " and the value as compact JSON, members in name order.
std::string app_data_context(const nlohmann::json& data);

// The chat run request of an app run of `agent`.
ChatRunRequest app_agent_run_request(const db::Store* store, AgentInvokeRequest request, const AgentRef& agent);

class AppAgentRuns {
public:
    AppAgentRuns(RunStarter starter, std::chrono::milliseconds invoke_limit)
        : starter_(std::move(starter)), invoke_limit_(invoke_limit) {}

    // {"text": every text piece, "tools": [{"id","input","name"}] per tool
    // call and per tool result}; Internal with the message of an error
    // event, or "agent invoke timed out" once the limit has passed.
    types::Result<wire::answers::AppInvokeAgentAnswer> invoke(AgentInvokeRequest request, const AgentRef& agent) const;
    // A frame {"done":false,"text":...,"type":<kind>} per run event (an
    // error event's also carries "error"), then {"text":"","done":true}
    // once the run has ended. Stops the run when the client goes.
    void stream(AgentInvokeRequest request, const AgentRef& agent, net::StreamWriter& out) const;

private:
    RunStarter starter_;
    std::chrono::milliseconds invoke_limit_;
};

}  // namespace orvo::server::apps
