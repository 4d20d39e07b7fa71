// The /ws frames by which the user answers a waiting run ("approval_response",
// "ask_response", "plan_response"), and two that need no run
// ("request_introduction", "presence"). None of them answers on the socket.
#include <span>

#include <nlohmann/json.hpp>

#include "agent/approvals/approval_wait.h"
#include "agent/approvals/plan_approval.h"
#include "core/log.h"
#include "server/runs/event_hub.h"
#include "server/socket/frame_table.h"
#include "server/socket/socket_bundle.h"
#include "server/socket/socket_frame.h"
#include "server/socket/socket_presence.h"
#include "tools/ask_user.h"
#include "wire/requests.h"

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
    if (table) tools::answer_pending_ask(*table, request_id, std::move(answer));
}

}  // namespace

namespace {

// Answers by the request id the "approval_request" carried. A frame that
// names a session answers only a request of that session.
void approval_response(const FrameCall& call) {
    namespace in = wire::frames::approval_response;
    const auto& data = frame_data(call.frame);
    std::string answer = "deny";
    if (frame_true(data, in::approved)) answer = frame_true(data, in::always) ? "always" : "once";
    if (!call.state.pending_approvals) return;
    auto request_id = frame_text(data, in::request_id).value_or("");
    auto session = frame_text(data, in::session_id);
    auto outcome = call.state.pending_approvals->answer(
        request_id, session ? std::optional<std::string_view>(*session) : std::nullopt, std::move(answer));
    if (outcome == agent::PendingApprovals::AnswerOutcome::wrong_session)
        log().warn("approval answer names another session", {{"request_id", request_id}});
}

void ask_response(const FrameCall& call) {
    const auto& data = frame_data(call.frame);
    namespace in = wire::frames::ask_response;
    resolve_waiting(call.state.pending_answers, frame_text(data, in::request_id).value_or(""),
                    frame_text(data, in::value).value_or(""));
}

void plan_response(const FrameCall& call) {
    const auto& data = frame_data(call.frame);
    namespace in = wire::frames::plan_response;
    const std::string request_id = frame_text(data, in::request_id).value_or("");
    std::string answer = frame_true(data, in::approved) ? "approved" : "rejected";
    if (call.state.plan_approvals && call.state.plan_approvals->answer(request_id, answer)) return;
    resolve_waiting(call.state.pending_answers, request_id, std::move(answer));
}

// No introduction is produced: the request is answered as done, skipped.
void request_introduction(const FrameCall& call) {
    json done = json::object();
    done["session_id"] = frame_text(frame_data(call.frame), wire::frames::request_introduction::session_id).value_or("");
    done["skipped"] = true;
    if (call.state.hub) call.state.hub->broadcast_event("chat_complete", std::move(done));
}

void presence(const FrameCall& call) {
    auto text = frame_text(frame_data(call.frame), wire::frames::presence::status);
    auto status = text ? parse_presence_status(*text) : std::nullopt;
    if (!status || !call.state.presence) return;
    call.state.presence->update(std::string(kGlobalPresenceKey), *status);
    log().debug("presence updated: " + std::string(presence_status_text(*status)));
}

constexpr FrameBinding kAnswerFrames[] = {
    {wire::frames::approval_response::type, approval_response},
    {wire::frames::ask_response::type, ask_response},
    {wire::frames::plan_response::type, plan_response},
    {wire::frames::request_introduction::type, request_introduction},
    {wire::frames::presence::type, presence},
};

}  // namespace

std::span<const FrameBinding> answer_frames() { return kAnswerFrames; }

}  // namespace orvo::server
