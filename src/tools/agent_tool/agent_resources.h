#pragma once
// Which resource of the `agent` tool a call acts on: the "resource" member,
// else an action that names a resource, else the resource the action
// implies.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools {

// The resource an action names when the input gives none ("" for none).
std::string infer_resource_from_action(std::string_view action, const nlohmann::json& input);

// The resource a call acts on, resolved as the tool resolves it ("" for none).
std::string agent_call_resource(const nlohmann::json& input);

}  // namespace orvo::tools
