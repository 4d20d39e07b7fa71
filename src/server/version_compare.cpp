/*
 * Offers an update only when both version strings parse and the candidate orders strictly above
 * the current one.
 */
#include "server/version_compare.h"

#include "core/semver.h"

namespace orvo::server {

bool is_newer_version(std::string_view current, std::string_view candidate) {
    auto cur = core::parse_semver(current);
    auto cand = core::parse_semver(candidate);
    if (!cur || !cand) return false;
    return core::cmp_total(*cand, *cur) > 0;
}

}  // namespace orvo::server
