#pragma once
// How the os tool's calls are classed before they run: the resource a call
// addresses, whether it needs the owner's approval, its permit kind, and
// whether it may run beside other calls.
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::os {

// The call's "action" when it is a text, else "".
std::string call_action(const nlohmann::json& input);
// Whether `value` is one of `set`.
bool one_of(std::string_view value, std::initializer_list<std::string_view> set);

// The resource a call addresses for the classifiers: a non-empty
// "resource", else the action's resource, else the members' one; "".
std::string classifier_resource(const nlohmann::json& input);
bool os_requires_approval(const nlohmann::json& input);
ResourceKind os_permit_resource(const nlohmann::json& input);
bool os_is_concurrency_safe(const nlohmann::json& input);

}  // namespace orvo::tools::os
