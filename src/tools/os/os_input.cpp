#include "tools/os/os_input.h"

#include <functional>
#include <limits>
#include <vector>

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

std::unexpected<OsError> Err(std::string text) { return std::unexpected(OsError::invalid_input(std::move(text))); }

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

std::expected<ShellInput, OsError> read_shell_input(const json& input) {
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

std::expected<OsHead, OsError> read_os_head(const json& input) {
    if (!input.is_object()) return Err(invalid(input, "struct DomainInput"));
    OsHead head;
    if (auto e = take_text(input, "resource", head.resource)) return Err(*e);
    if (!input.contains("action")) return Err("missing field `action`");
    if (auto e = take_text(input, "action", head.action)) return Err(*e);
    return head;
}

std::expected<FileInput, OsError> read_file_input(const json& input) {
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

namespace {

// One member of the organizer record, read from its JSON value.
using MemberReader = std::function<std::optional<std::string>(const json& value)>;

MemberReader text_into(std::string& out) {
    return [&out](const json& v) -> std::optional<std::string> {
        if (!v.is_string()) return invalid(v, "a string");
        out = v.get<std::string>();
        return std::nullopt;
    };
}

template <typename Int>
MemberReader optional_int_into(std::optional<Int>& out) {
    return [&out](const json& v) -> std::optional<std::string> {
        const char* kind = sizeof(Int) == 8 ? "i64" : "i32";
        if (v.is_null()) {
            out.reset();
            return std::nullopt;
        }
        if (!v.is_number_integer()) return invalid(v, kind);
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
                return fmt::format("invalid value: integer `{}`, expected {}", u, kind);
            out = static_cast<Int>(u);
            return std::nullopt;
        }
        const auto n = v.get<std::int64_t>();
        if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max())
            return fmt::format("invalid value: integer `{}`, expected {}", n, kind);
        out = static_cast<Int>(n);
        return std::nullopt;
    };
}

MemberReader list_into(std::vector<std::string>& out) {
    return [&out](const json& v) -> std::optional<std::string> {
        if (!v.is_array()) return invalid(v, "a sequence");
        std::vector<std::string> items;
        for (const auto& e : v) {
            if (!e.is_string()) return invalid(e, "a string");
            items.push_back(e.get<std::string>());
        }
        out = std::move(items);
        return std::nullopt;
    };
}

struct Member {
    const char* name;
    MemberReader read;
};

std::vector<Member> organizer_members(OrganizerInput& r) {
    return {{"action", text_into(r.action)},
            {"resource", text_into(r.resource)},
            {"to",
             [&r](const json& v) -> std::optional<std::string> {
                 auto list = read_string_or_list(v);
                 if (!list) return list.error().message();
                 r.to = std::move(*list);
                 return std::nullopt;
             }},
            {"cc", list_into(r.cc)},
            {"subject", text_into(r.subject)},
            {"body", text_into(r.body)},
            {"mailbox", text_into(r.mailbox)},
            {"account", text_into(r.account)},
            {"query", text_into(r.query)},
            {"name", text_into(r.name)},
            {"email", text_into(r.email)},
            {"phone", text_into(r.phone)},
            {"company", text_into(r.company)},
            {"notes", text_into(r.notes)},
            {"calendar", text_into(r.calendar)},
            {"date", text_into(r.date)},
            {"end_date", text_into(r.end_date)},
            {"location", text_into(r.location)},
            {"title", text_into(r.title)},
            {"days", optional_int_into(r.days)},
            {"repeat", text_into(r.repeat)},
            {"interval", optional_int_into(r.interval)},
            {"end_repeat", text_into(r.end_repeat)},
            {"repeat_days", text_into(r.repeat_days)},
            {"list", text_into(r.list)},
            {"due_date", text_into(r.due_date)},
            {"priority", optional_int_into(r.priority)},
            {"limit", optional_int_into(r.limit)}};
}

}  // namespace

std::expected<std::vector<std::string>, OsError> read_string_or_list(const json& v) {
    std::vector<std::string> out;
    if (v.is_null()) return out;
    if (v.is_string()) {
        if (!v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
        return out;
    }
    if (!v.is_array()) return Err(invalid(v, "a string or array of strings"));
    for (const auto& e : v) {
        if (!e.is_string()) return Err(invalid(e, "a string"));
        if (!e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
    }
    return out;
}

std::expected<OrganizerInput, OsError> read_organizer_input(const json& input) {
    OrganizerInput r;
    auto members = organizer_members(r);
    if (input.is_array()) {
        if (input.size() > members.size())
            return Err(fmt::format("invalid length {}, expected struct OrganizerInput with {} elements", input.size(),
                                   members.size()));
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (auto e = members[i].read(input[i])) return Err(*e);
        }
        return r;
    }
    if (!input.is_object()) return Err(invalid(input, "struct OrganizerInput"));
    if (input.contains("repeat_days") && input.contains("weekdays")) return Err("duplicate field `repeat_days`");
    for (auto& m : members) {
        auto it = input.find(m.name);
        if (it == input.end() && std::string_view(m.name) == "repeat_days") it = input.find("weekdays");
        if (it == input.end()) continue;
        if (auto e = m.read(*it)) return Err(*e + fmt::format(" (field `{}`)", m.name));
    }
    return r;
}

std::uint64_t positive_count(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : value;
}

}  // namespace orvo::tools::os
