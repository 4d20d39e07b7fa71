#pragma once
// One dependency an installed artifact names: its kind, the reference text
// it wrote (a scoped name "@acme/skills/web-search", an install code, or a
// simple name), and the display name and slug when they are known. Kinds
// have two spellings: "skill" where a reference is read or written as JSON,
// "Skill" in the clients' events and in the keys that tell two references
// apart.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/install/install_error.h"

namespace orvo::core {
class Logger;
}

namespace orvo::tools {

// The log of dependency work, under "orvo_server::deps".
const core::Logger& deps_log();

enum class DepType : std::uint8_t { skill, workflow, plugin, agent };

struct DepRef {
    DepType type = DepType::skill;
    std::string reference;
    std::optional<std::string> name;
    std::optional<std::string> slug;

    bool operator==(const DepRef&) const = default;
};

// "skill", "workflow", "plugin", "agent".
std::string_view dep_type_json_name(DepType type);
// "Skill", "Workflow", "Plugin", "Agent".
std::string_view dep_type_event_name(DepType type);
// Exactly one of the four JSON names; anything else is none.
std::optional<DepType> parse_dep_type(std::string_view text);

// {"depType","reference"} then "name" and "slug" only when they are set.
nlohmann::json dep_ref_json(const DepRef& ref);
// The clients' events of one dependency: "dep_started" and "dep_installed"
// {"depType": "Skill", "reference", "name", "slug"}, an unset name or slug as
// null; "dep_failed" the same with its "error".
nlohmann::json dep_started_event(const DepRef& ref);
nlohmann::json dep_installed_event(const DepRef& ref);
nlohmann::json dep_failed_event(const DepRef& ref, std::string_view error);
// The JSON form back: "depType" and "reference" required (strings, the type
// one of the four names); "name" and "slug" strings, null or missing;
// other members ignored. The error (InvalidInput) names the member at fault.
std::expected<DepRef, InstallError> dep_ref_from_json(const nlohmann::json& value);

}  // namespace orvo::tools
