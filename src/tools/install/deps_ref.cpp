#include "tools/install/deps_ref.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "wire/answers.h"

namespace orvo::tools {
using json = nlohmann::json;

namespace {

struct TypeNames {
    DepType type;
    std::string_view json_name;
    std::string_view event_name;
};

constexpr TypeNames kTypes[] = {
    {DepType::skill, "skill", "Skill"},
    {DepType::workflow, "workflow", "Workflow"},
    {DepType::plugin, "plugin", "Plugin"},
    {DepType::agent, "agent", "Agent"},
};

const TypeNames& names_of(DepType type) { return kTypes[static_cast<std::size_t>(type)]; }

std::expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(std::string("\"") + key + "\" must be a string");
    return it->get<std::string>();
}

}  // namespace

const core::Logger& deps_log() {
    static const core::Logger logger("orvo_server::deps");
    return logger;
}

std::string_view dep_type_json_name(DepType type) { return names_of(type).json_name; }

std::string_view dep_type_event_name(DepType type) { return names_of(type).event_name; }

std::optional<DepType> parse_dep_type(std::string_view text) {
    for (const auto& t : kTypes)
        if (t.json_name == text) return t.type;
    return std::nullopt;
}

json dep_ref_json(const DepRef& ref) {
    json out{{"depType", dep_type_json_name(ref.type)}, {"reference", ref.reference}};
    if (ref.name) out["name"] = *ref.name;
    if (ref.slug) out["slug"] = *ref.slug;
    return out;
}

namespace {

// The members every dependency event carries, into the event's record.
template <class Event>
Event dep_event(const DepRef& ref) {
    Event event;
    event.dep_type = std::string(dep_type_event_name(ref.type));
    event.reference = ref.reference;
    event.name = ref.name;
    event.slug = ref.slug;
    return event;
}

}  // namespace

json dep_started_event(const DepRef& ref) { return json(dep_event<wire::answers::DepStartedFrameData>(ref)); }

json dep_installed_event(const DepRef& ref) { return json(dep_event<wire::answers::DepInstalledFrameData>(ref)); }

json dep_failed_event(const DepRef& ref, std::string_view error) {
    auto event = dep_event<wire::answers::DepFailedFrameData>(ref);
    event.error = std::string(error);
    return json(event);
}

std::expected<DepRef, InstallError> dep_ref_from_json(const json& value) {
    if (!value.is_object()) return std::unexpected(InstallError::invalid_input("a dependency must be an object"));
    auto type = value.find("depType");
    if (type == value.end()) return std::unexpected(InstallError::invalid_input("missing field `depType`"));
    if (!type->is_string()) return std::unexpected(InstallError::invalid_input("\"depType\" must be a string"));
    auto parsed = parse_dep_type(type->get_ref<const std::string&>());
    if (!parsed)
        return std::unexpected(
            InstallError::invalid_input("unknown variant `" + type->get<std::string>() +
                                        "`, expected one of `skill`, `workflow`, `plugin`, `agent`"));
    auto reference = value.find("reference");
    if (reference == value.end()) return std::unexpected(InstallError::invalid_input("missing field `reference`"));
    if (!reference->is_string()) return std::unexpected(InstallError::invalid_input("\"reference\" must be a string"));
    auto name = optional_text(value, "name");
    if (!name) return std::unexpected(InstallError::invalid_input(std::move(name.error())));
    auto slug = optional_text(value, "slug");
    if (!slug) return std::unexpected(InstallError::invalid_input(std::move(slug.error())));
    return DepRef{.type = *parsed, .reference = reference->get<std::string>(), .name = *name, .slug = *slug};
}

}  // namespace orvo::tools
