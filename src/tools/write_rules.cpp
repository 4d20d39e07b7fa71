/*
 * Cross-casts a tool's call rules to WriteRules at run time, which needs CallRules as a complete
 * polymorphic type.
 */
#include "tools/write_rules.h"

#include "tools/call_rules.h"

namespace orvo::tools {

std::vector<std::string> call_written_paths(const CallRules& rules, const nlohmann::json& input) {
    const auto* writes = dynamic_cast<const WriteRules*>(&rules);
    return writes ? writes->written_paths(input) : std::vector<std::string>{};
}

}  // namespace orvo::tools
