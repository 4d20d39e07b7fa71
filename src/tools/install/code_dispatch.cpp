#include "tools/install/code_dispatch.h"

#include <nlohmann/json.hpp>

#include "core/json_null.h"
#include "core/log.h"

namespace orvo::tools {
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

}  // namespace

CodeReply handle_install_code(const InstallServices& services, const CodeEventSink& sink, qapp::InstallCodeKind kind,
                              std::string_view code) {
    const std::string label(qapp::install_code_label(kind));
    if (sink)
        sink("code_processing", json{{"code", code},
                                     {"code_type", label},
                                     {"status_message", "Installing " + label + "..."},
                                     {"interactive", false}});
    auto outcome = run_code_installer(services, kind, code);
    if (!outcome) {
        log().warn("code handling failed (channel)", {{"code", code}, {"error", outcome.error().message()}});
        return {"Failed to install " + label + ": " + outcome.error().message(), false};
    }
    if (sink)
        sink("code_result", json{{"code", code},
                                 {"code_type", label},
                                 {"success", true},
                                 {"message", outcome->message},
                                 {"artifact_name", core::text_or_null(outcome->artifact_name)},
                                 {"artifact_id", core::text_or_null(outcome->artifact_id)},
                                 {"interactive", false}});
    return {outcome->message, true};
}

CodeReply install_code_reply(const InstallServices& services, const CodeEventSink& sink, std::string_view text,
                             CodeSource source) {
    auto code = qapp::parse_install_code(text);
    if (!code)
        return {"'" + std::string(text) +
                    "' is not a valid install code — expected PREFIX-XXXX-XXXX (e.g. "
                    "SKIL-/PLUG-/AGNT-/APPS-/COLL-).",
                false};
    if (auto refusal = install_code_refusal(source, code->kind)) return {*refusal, false};
    return handle_install_code(services, sink, code->kind, code->text);
}

}  // namespace orvo::tools
