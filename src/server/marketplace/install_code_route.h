#pragma once
// POST /codes: one install code typed in the interface, carried out inside
// the request.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "server/http/cloud_answer.h"
#include "tools/install/code_installer.h"
#include "types/error.h"

namespace orvo::server {

struct InstallCodeParts {
    tools::InstallServices services;
    // Links the account for an ORVO code: the bot id or the failure.
    std::function<std::expected<std::string, std::string>(std::string_view code)> connect;
};

// "Orvo", "Skill", "Work", "Agent", "Kinn", "Plugin", "App", "Collection", "Connection".
std::string_view code_type_name(qapp::InstallCodeKind kind);


// The marketplace product `id` installed by its install code, with the
// events "code_processing", "code_result" and "chat_complete" of session
// "store-install-{id}": {"agentId", "success"} (and "error" when the
// install failed), or the failure before the install ("fetch product
// detail: {}", "product has no install code", "invalid code format: {}";
// 409 while not linked to an account).
CloudAnswer install_store_product(const InstallCodeParts& parts, const std::string& id);

// The answer's status and body for the request body: 400 "code is
// required" / "invalid code format: {}", 500 with the installer's failure,
// or 200 {"artifact_name", "code", "codeType", "message", "success"}.
std::pair<int, nlohmann::json> submit_install_code(const InstallCodeParts& parts, const nlohmann::json& body);

}  // namespace orvo::server
