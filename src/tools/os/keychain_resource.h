#pragma once
// The os tool's keychain resource: generic passwords of this program's own
// keyring schema (service, account, label). The model never reads a stored
// password: "get" tells whether the item is there and how long it is, and
// "find" lists service, account and label only. The item that holds the
// program's own master key is refused to every action.
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::platform {
class Keyring;
}

namespace orvo::tools::os {

// Actions get, find, add (or store) and delete on `keyring`.
ToolResult run_keychain_action(platform::Keyring& keyring, const nlohmann::json& input);

// The input as it may be stored, shown and logged: a keychain call's
// `password` replaced by "********"; none when there is nothing to mask.
std::optional<nlohmann::json> masked_keychain_input(const nlohmann::json& input);

}  // namespace orvo::tools::os
