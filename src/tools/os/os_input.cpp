#include "tools/os/os_input.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvo::tools::os {

using nlohmann::json;

std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", v.dump());
        case json::value_t::string:
            return "string " + v.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

namespace {

using Err = std::unexpected<std::string>;

std::string invalid(const json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

std::optional<std::string> take_text(const json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (!it->is_string()) return invalid(*it, "a string") + fmt::format(" (field `{}`)", key);
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> take_flag(const json& obj, const char* key, bool& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (!it->is_boolean()) return invalid(*it, "a boolean") + fmt::format(" (field `{}`)", key);
    out = it->get<bool>();
    return std::nullopt;
}

std::optional<std::string> take_count(const json& obj, const char* key, std::uint64_t& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        out = it->get<std::uint64_t>();
        return std::nullopt;
    }
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(it->get<std::int64_t>());
        return std::nullopt;
    }
    return invalid(*it, "a non-negative whole number") + fmt::format(" (field `{}`)", key);
}

std::optional<std::string> take_int(const json& obj, const char* key, std::int64_t& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<std::int64_t>();
        return std::nullopt;
    }
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(it->get<std::uint64_t>());
        return std::nullopt;
    }
    if (it->is_number_unsigned())
        return fmt::format("invalid value: integer `{}`, expected i64 (field `{}`)", it->get<std::uint64_t>(), key);
    return invalid(*it, "i64") + fmt::format(" (field `{}`)", key);
}

}  // namespace

std::expected<ShellInput, std::string> read_shell_input(const json& input) {
    if (!input.is_object()) return Err(invalid(input, "struct ShellInput"));
    ShellInput in;
    if (!input.contains("action")) return Err("missing field `action`");
    for (auto [key, out] : {std::pair{"resource", &in.resource},
                            {"action", &in.action},
                            {"command", &in.command},
                            {"cwd", &in.cwd},
                            {"signal", &in.signal},
                            {"filter", &in.filter},
                            {"session_id", &in.session_id},
                            {"data", &in.data}}) {
        if (auto e = take_text(input, key, *out)) return Err(*e);
    }
    for (auto [key, out] : {std::pair{"timeout", &in.timeout}, {"pid", &in.pid}}) {
        if (auto e = take_int(input, key, *out)) return Err(*e);
    }
    if (auto e = take_flag(input, "background", in.background)) return Err(*e);
    return in;
}

std::expected<OsHead, std::string> read_os_head(const json& input) {
    if (!input.is_object()) return Err(invalid(input, "struct DomainInput"));
    OsHead head;
    if (auto e = take_text(input, "resource", head.resource)) return Err(*e);
    if (!input.contains("action")) return Err("missing field `action`");
    if (auto e = take_text(input, "action", head.action)) return Err(*e);
    return head;
}

std::expected<FileInput, std::string> read_file_input(const json& input) {
    if (!input.is_object()) return Err(invalid(input, "struct FileInput"));
    FileInput f;
    if (!input.contains("action")) return Err("missing field `action`");
    for (auto [key, out] : {std::pair{"action", &f.action},
                            {"path", &f.path},
                            {"content", &f.content},
                            {"old_string", &f.old_string},
                            {"new_string", &f.new_string},
                            {"pattern", &f.pattern},
                            {"glob", &f.glob},
                            {"dir", &f.dir},
                            {"output_mode", &f.output_mode}}) {
        if (auto e = take_text(input, key, *out)) return Err(*e);
    }
    for (auto [key, out] : {std::pair{"offset", &f.offset},
                            {"limit", &f.limit},
                            {"context_before", &f.context_before},
                            {"context_after", &f.context_after}}) {
        if (auto e = take_count(input, key, *out)) return Err(*e);
    }
    for (auto [key, out] :
         {std::pair{"append", &f.append}, {"replace_all", &f.replace_all}, {"case_insensitive", &f.case_insensitive}}) {
        if (auto e = take_flag(input, key, *out)) return Err(*e);
    }
    if (f.path.empty() && !f.dir.empty()) f.path = f.dir;
    return f;
}

std::uint64_t positive_count(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : value;
}

}  // namespace orvo::tools::os
