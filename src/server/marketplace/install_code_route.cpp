#include "server/marketplace/install_code_route.h"

#include <array>

#include <nlohmann/json.hpp>

#include "qapp/install_code.h"

namespace orvo::server {

namespace {

using nlohmann::json;

json failure(std::string text) { return json{{"error", std::move(text)}}; }

}  // namespace

std::string_view code_type_name(qapp::InstallCodeKind kind) {
    static constexpr std::array<std::string_view, qapp::install_code_kind_count> names = {
        "Orvo", "Skill", "Work", "Agent", "Kinn", "Plugin", "App", "Collection", "Connection"};
    return names[static_cast<std::size_t>(kind)];
}

std::pair<int, json> submit_install_code(const InstallCodeParts& parts, const json& body) {
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string())
        return {400, failure("code is required")};
    const std::string sent = body["code"].get<std::string>();
    auto code = qapp::parse_install_code(sent);
    if (!code) return {400, failure("invalid code format: " + sent)};
    const std::string text(code->text);
    tools::InstallOutcome outcome;
    if (code->kind == qapp::InstallCodeKind::Connect) {
        if (!parts.connect) return {500, failure("not connected to OrvoAI")};
        auto bot = parts.connect(text);
        if (!bot) return {500, failure(bot.error())};
        outcome.message = "Connected to OrvoAI";
    } else {
        auto done = tools::run_code_installer(parts.services, code->kind, text);
        if (!done) return {500, failure(done.error())};
        outcome = std::move(*done);
    }
    return {200, json{{"artifact_name", tools::text_or_null(outcome.artifact_name)},
                      {"code", text},
                      {"codeType", code_type_name(code->kind)},
                      {"message", outcome.message},
                      {"success", true}}};
}

}  // namespace orvo::server
