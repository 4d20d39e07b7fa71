#include "tools/operation_policy_json.h"

#include <string>

#include "core/json_reader.h"

namespace orvo::tools {

namespace {

OperationPolicy default_policies() { return OperationPolicy{{}, OperationLevel::approval}; }

bool read_level(core::JsonReader& r, OperationLevel& out) {
    std::string text;
    if (!r.read_string(text)) return false;
    auto level = parse_operation_level(text);
    if (!level) return false;
    out = *level;
    return true;
}

}  // namespace

std::optional<OperationPolicy> parse_operation_policies(std::string_view text) {
    core::JsonReader r(text);
    OperationPolicy out = default_policies();
    bool seen_default = false;
    bool seen_operations = false;
    if (!r.begin_object()) return std::nullopt;
    for (;;) {
        std::string_view key_view;
        auto more = r.next_key(key_view);
        if (!more) return std::nullopt;
        if (!*more) break;
        const std::string key(key_view);
        if (key == "default") {
            if (seen_default) return std::nullopt;
            seen_default = true;
            if (!read_level(r, out.default_policy)) return std::nullopt;
        } else if (key == "operations") {
            if (seen_operations) return std::nullopt;
            seen_operations = true;
            if (!r.begin_object()) return std::nullopt;
            for (;;) {
                std::string_view name_view;
                auto next = r.next_key(name_view);
                if (!next) return std::nullopt;
                if (!*next) break;
                std::string name(name_view);
                OperationLevel level{};
                if (!read_level(r, level)) return std::nullopt;
                out.operations[std::move(name)] = level;
            }
        } else if (!r.skip_value()) {
            return std::nullopt;
        }
    }
    if (!r.finish()) return std::nullopt;
    return out;
}

OperationPolicy read_operation_policies(std::optional<std::string_view> text) {
    if (!text) return default_policies();
    if (auto p = parse_operation_policies(*text)) return *p;
    return default_policies();
}

}  // namespace orvo::tools
