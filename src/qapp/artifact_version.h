#pragma once
// Whether a marketplace version is an update of the installed one.
#include <string_view>

namespace orvo::qapp {

// Both strict semantic versions: `remote` above `local` by precedence,
// then by build metadata. Either one not a version: the texts differ.
bool is_newer_version(std::string_view local, std::string_view remote);

}  // namespace orvo::qapp
