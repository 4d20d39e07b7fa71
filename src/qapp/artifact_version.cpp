/*
 * Hands both version texts, unchanged and in the same order, to the comparison in core.
 */
#include "qapp/artifact_version.h"

#include "core/semver.h"

namespace orvo::qapp {

bool is_newer_version(std::string_view local, std::string_view remote) { return core::is_newer_version(local, remote); }

}  // namespace orvo::qapp
