/*
 * Supplies the neutral answers a tool gives when it overrides none of its call rules, and the
 * small helpers that rule implementations share. The defaults ignore their arguments and hold no
 * state, so a tool overrides just the questions it has an answer for. The input readers treat
 * missing or mistyped JSON members as absent, which lets a rule run on malformed model input
 * without throwing.
 */
#include "tools/call_rules.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace orvo::tools {

std::string operation_blocked_text(const std::string& named) {
    return named + " is turned OFF (Blocked) for this AI employee in its Controls. Tell the user it's blocked and "
                   "stop \xE2\x80\x94 do not retry or work around it.";
}

std::optional<std::string> CallRules::read_path(const nlohmann::json&) const { return std::nullopt; }

std::optional<std::string> CallRules::shell_command(const nlohmann::json&) const { return std::nullopt; }

std::optional<std::string> CallRules::reference_key(const nlohmann::json&) const { return std::nullopt; }

std::vector<std::string> CallRules::changed_paths(const nlohmann::json&) const { return {}; }

// The default-constructed rule names no operation but leaves `capability` true, so a tool without
// rules still passes the permission-category gate.
ApprovalRule CallRules::approval(const ToolContext&, const nlohmann::json&) const { return {}; }

CallEffects CallRules::after_result(const nlohmann::json&, std::string_view, bool) const { return {}; }

std::optional<ActivityPhrases> CallRules::activity_phrases(const nlohmann::json&) const { return std::nullopt; }

std::optional<ActivityPhrases> CallRules::fixed_phrases() const { return std::nullopt; }

bool CallRules::reveals_secrets(const nlohmann::json&) const { return false; }

std::vector<std::string_view> CallRules::former_names() const { return {}; }

int CallRules::compaction_rank(const StoredCall&) const { return 3; }

bool CallRules::rereadable(const StoredCall&) const { return false; }

std::optional<std::string> CallRules::compaction_marker(const StoredCall&, std::string_view, std::size_t) const {
    return std::nullopt;
}

const CallRules& no_call_rules() {
    // Built on the first call and kept until the program ends, so callers may hold the reference;
    // initialisation is thread-safe.
    static const CallRules none;
    return none;
}

std::string stored_text_head(const std::optional<std::string>& value) {
    if (!value) return "?";
    if (value->size() <= 60) return *value;
    // The cut leaves room for the three dots: an 80-byte ASCII command becomes 57 + 3 = 60 bytes.
    std::string out(core::truncate_utf8_bytes(*value, 57));
    out += "...";
    return out;
}

std::optional<std::string> input_text(const nlohmann::json& input, const char* name) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(name);
    // The type check must come before get<std::string>(), which throws on a number or null.
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> input_action_among(const nlohmann::json& input,
                                              std::initializer_list<std::string_view> actions) {
    auto action = input_text(input, "action");
    if (!action) return std::nullopt;
    // The comparison is exact and case-sensitive, so "Read" does not match "read".
    for (auto a : actions)
        if (*action == a) return action;
    return std::nullopt;
}

}  // namespace orvo::tools
