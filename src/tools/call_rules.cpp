#include "tools/call_rules.h"

#include <nlohmann/json.hpp>

namespace orvo::tools {

std::optional<std::string> CallRules::read_path(const nlohmann::json&) const { return std::nullopt; }

std::optional<std::string> CallRules::shell_command(const nlohmann::json&) const { return std::nullopt; }

std::optional<std::string> CallRules::reference_key(const nlohmann::json&) const { return std::nullopt; }

ApprovalRule CallRules::approval(const ToolContext&, const nlohmann::json&) const { return {}; }

CallEffects CallRules::after_result(const nlohmann::json&, std::string_view, bool) const { return {}; }

const CallRules& no_call_rules() {
    static const CallRules none;
    return none;
}

std::optional<std::string> input_text(const nlohmann::json& input, const char* name) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(name);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace orvo::tools
