// Feeds arbitrary bytes to the version and requirement readers. The input is
// split at its first newline: a version text, then a requirement text. A
// parsed version writes back as its own text and compares equal to itself
// only under the total order; a requirement that parses answers every
// version without failing, and the comparison stays antisymmetric.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/semver.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
using namespace orvo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [version, requirement] = fuzz::split_first_line(fuzz::as_text(data, size));

    auto v = parse_semver(version);
    if (v) {
        ORVO_FUZZ_CHECK(to_string(*v) == version);
        ORVO_FUZZ_CHECK(cmp_total(*v, *v) == 0);
        ORVO_FUZZ_CHECK(cmp_precedence(*v, *v) == 0);
        auto reparsed = parse_semver(to_string(*v));
        ORVO_FUZZ_CHECK(reparsed && *reparsed == *v);
    }
    auto other = parse_semver(requirement);
    if (v && other) {
        const auto ab = cmp_total(*v, *other), ba = cmp_total(*other, *v);
        ORVO_FUZZ_CHECK((ab < 0) == (ba > 0));
        ORVO_FUZZ_CHECK((ab == 0) == (to_string(*v) == to_string(*other)));
        ORVO_FUZZ_CHECK(cmp_precedence(*v, *other) == 0 || cmp_precedence(*v, *other) == ab);
    }
    auto r = parse_version_requirement(requirement);
    ORVO_FUZZ_CHECK(r.has_value() == requirement_parses(requirement));
    if (v && r) {
        ORVO_FUZZ_CHECK(version_meets(version, requirement) == satisfies(*v, *r));
        if (r->any) ORVO_FUZZ_CHECK(satisfies(*v, *r));
    }
    return 0;
}
