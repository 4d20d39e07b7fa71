#include "server/chat/chat_install_code.h"

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "core/json_null.h"
#include "core/log.h"
#include "core/runtime.h"
#include "qapp/install_event.h"
#include "server/runs/event_hub.h"
#include "tools/install/install_event_code.h"
#include "wire/answers.h"

namespace orvo::server {
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

// The interactive answer of one code: its progress, its result (success or
// failure) and the end of the chat turn, always in this order.
void answer_install_code(const tools::InstallServices& services, const std::shared_ptr<EventHub>& hub,
                         qapp::InstallCodeKind kind, const std::string& code, const std::string& session_id,
                         const std::optional<std::string>& refusal) {
    const std::string code_type(qapp::install_code_type(kind));
    auto send = [&](const char* type, json data) {
        if (hub) hub->broadcast_event(type, std::move(data));
    };
    send("code_processing",
         json(wire::answers::CodeProcessingFrameData{.session_id = session_id,
                                                     .code = code,
                                                     .code_type = code_type,
                                                     .status_message = std::string(qapp::install_code_progress(kind)),
                                                     .interactive = true}));
    auto outcome = refusal ? std::expected<tools::InstallOutcome, tools::InstallError>(
                                 std::unexpected(tools::InstallError::refused(*refusal)))
                           : tools::run_code_installer(services, kind, code);
    if (outcome) {
        send("code_result",
             json(wire::answers::CodeResultFrameData{.session_id = session_id,
                                                     .code = code,
                                                     .code_type = code_type,
                                                     .success = true,
                                                     .artifact_name = core::text_or_null(outcome->artifact_name),
                                                     .message = outcome->message,
                                                     .artifact_id = core::text_or_null(outcome->artifact_id),
                                                     .artifact_type = outcome->artifact_type.value_or(code_type),
                                                     .needs_auth = outcome->needs_auth,
                                                     .interactive = true}));
    } else {
        log().warn("code handling failed", {{"code", code}, {"error", outcome.error().message()}});
        send("code_result", json(wire::answers::CodeResultFrameData{.session_id = session_id,
                                                                    .code = code,
                                                                    .code_type = code_type,
                                                                    .success = false,
                                                                    .error = outcome.error().message(),
                                                                    .interactive = true}));
    }
    send("chat_complete", {{"session_id", session_id}});
}

}  // namespace

bool take_chat_install_code(InstallServicesSource installs, std::shared_ptr<EventHub> hub, std::string_view prompt,
                            const std::string& session_id, tools::CodeSource source) {
    auto code = qapp::parse_install_code(prompt);
    if (!code) return false;
    if (hub)
        hub->broadcast_event("chat_ack",
                             json(wire::answers::ChatAckFrameData{.session_id = session_id, .status = "accepted"}));
    core::spawn(
        [installs = std::move(installs), hub, kind = code->kind, text = std::string(code->text), session_id,
         refusal = tools::install_code_refusal(source, code->kind)] {
            answer_install_code(installs(), hub, kind, text, session_id, refusal);
        },
        "install-code");
    return true;
}

void take_install_event(const tools::InstallServices& services, std::shared_ptr<EventHub> hub,
                        qapp::InstallEvent event) {
    core::spawn(
        [services, hub = std::move(hub), event = std::move(event)] {
            auto code = tools::install_event_code(services, event, config::resolve_data_dir().value_or(""));
            if (!code) return;
            answer_install_code(services, hub, code->kind, code->text, "install-event-" + event.tool_id,
                                tools::install_code_refusal(tools::CodeSource::cloud_install_event, code->kind));
        },
        "install-event");
}

}  // namespace orvo::server
