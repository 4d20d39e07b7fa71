#pragma once
// One dependency an installed artifact names: its kind and the reference
// (an install code, a scoped marketplace name or a simple name).
#include <cstdint>
#include <optional>
#include <string>

namespace orvo::tools {

enum class DepType : std::uint8_t { skill, workflow, plugin, agent };

struct DepRef {
    DepType type = DepType::skill;
    std::string reference;
    std::optional<std::string> name;
    std::optional<std::string> slug;
};

}  // namespace orvo::tools
