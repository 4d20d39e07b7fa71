#pragma once
// A collection code: the bundle's items, each named by its own install code,
// installed as dependencies (plugins and agents wait for the user's
// approval and count as pending).
#include <expected>
#include <string>
#include <string_view>

#include "tools/install/code_installer.h"

namespace orvo::tools {

// "Installed collection \"{name}\": {installed} of {items} items
// installed[, {failed} failed]"; or the client's error, "redeem collection
// code: {}" or "get collection {id}: {}" (Network).
std::expected<InstallOutcome, InstallError> install_collection_from_code(const InstallServices& services,
                                                                         std::string_view code);

}  // namespace orvo::tools
