#include "qapp/artifact_version.h"

#include "core/semver.h"

namespace orvo::qapp {

bool is_newer_version(std::string_view local, std::string_view remote) {
    auto l = core::parse_semver(local);
    auto r = core::parse_semver(remote);
    if (!l || !r) return local != remote;
    return core::cmp_total(*r, *l) == std::strong_ordering::greater;
}

}  // namespace orvo::qapp
