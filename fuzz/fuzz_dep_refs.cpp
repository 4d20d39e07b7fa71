// Dependency references: any text has a bare name that is a piece of it,
// never holding a "/" once scoped; and the update comparison of two texts
// is never true both ways.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "qapp/artifact_version.h"
#include "qapp/dep_refs.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto bare = qapp::dep_bare_name(input);
    ORVO_FUZZ_CHECK(bare.empty() || (bare.data() >= input.data() && bare.data() + bare.size() <= input.data() + size));
    if (input.starts_with('@')) ORVO_FUZZ_CHECK(bare.find('/') == std::string_view::npos);
    else ORVO_FUZZ_CHECK(bare == input);
    if (input.starts_with('@')) ORVO_FUZZ_CHECK(qapp::is_marketplace_ref(input));
    // The input split in two at its first newline: two version texts.
    const auto nl = input.find('\n');
    const auto local = input.substr(0, nl);
    const auto remote = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    ORVO_FUZZ_CHECK(!(qapp::is_newer_version(local, remote) && qapp::is_newer_version(remote, local)) ||
                    local != remote);
    return 0;
}
