#pragma once
// Links in a release bundle tarball: one that points outside the bundle (an
// absolute target, or one that climbs above the archive's root) refuses the
// whole tarball before anything is unpacked.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::updater {

// The first such entry's "name -> target", or none; a tarball that cannot be
// read gives none here (the unpacking reports it).
std::optional<std::string> link_out_of_bundle(std::string_view tarball);

}  // namespace orvo::updater
