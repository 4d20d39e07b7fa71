#include "server/socket/socket_answers.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "server/app_state.h"
#include "server/runs/event_hub.h"
#include "server/socket/socket_frame.h"
#include "server/socket/socket_presence.h"

namespace orvo::server {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

// Hands the answer to the run waiting under the request id. An unknown id
// (never asked, answered already, or the run gave up) changes nothing.
void resolve_waiting(const std::shared_ptr<ApprovalTable>& table, const std::string& request_id, std::string answer) {
    if (!table) return;
    std::lock_guard lk(table->mu);
    auto node = table->value.extract(request_id);
    if (node.empty()) return;
    node.mapped().send(std::move(answer));  // a run that stopped waiting drops it
}

}  // namespace

bool handle_answer_frame(const AppState& state, const std::string& type, const json& frame) {
    const auto& data = frame_data(frame);
    if (type == "approval_response") {
        std::string answer = "deny";
        if (frame_true(data, "approved")) answer = frame_true(data, "always") ? "always" : "once";
        resolve_waiting(state.pending_approvals, frame_text(data, "request_id").value_or(""), std::move(answer));
        return true;
    }
    if (type == "ask_response") {
        resolve_waiting(state.pending_answers, frame_text(data, "request_id").value_or(""),
                        frame_text(data, "value").value_or(""));
        return true;
    }
    if (type == "plan_response") {
        resolve_waiting(state.pending_answers, frame_text(data, "request_id").value_or(""),
                        frame_true(data, "approved") ? "approved" : "rejected");
        return true;
    }
    if (type == "request_introduction") {
        // No introduction is produced: the request is answered as done, skipped.
        json done = json::object();
        done["session_id"] = frame_text(data, "session_id").value_or("");
        done["skipped"] = true;
        if (state.hub) state.hub->broadcast_event("chat_complete", std::move(done));
        return true;
    }
    if (type == "presence") {
        auto text = frame_text(data, "status");
        auto status = text ? parse_presence_status(*text) : std::nullopt;
        if (!status || !state.presence) return true;
        state.presence->update(std::string(kGlobalPresenceKey), *status);
        log().debug("presence updated: " + std::string(presence_status_text(*status)));
        return true;
    }
    return false;
}

}  // namespace orvo::server
