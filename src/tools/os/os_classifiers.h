#pragma once
// How the os tool's calls are classed before they run: the resource a call
// addresses, whether it needs the owner's approval, its permit kind, and
// whether it may run beside other calls.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::os {

// The resource a call addresses for the classifiers: a non-empty
// "resource", else the action's resource, else the members' one; "".
std::string classifier_resource(const nlohmann::json& input);
bool os_requires_approval(const nlohmann::json& input);
ResourceKind os_permit_resource(const nlohmann::json& input);
bool os_is_concurrency_safe(const nlohmann::json& input);

}  // namespace orvo::tools::os
