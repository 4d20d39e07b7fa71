// Feeds arbitrary bytes to the reader of the child-process record: every
// child it gives has a positive pid and a group that is 0 or its pid, and no
// pid twice.
#include <cstddef>
#include <cstdint>
#include <set>

#include "core/child_record.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::set<pid_t> seen;
    for (const auto& c : orvo::core::parse_child_record(fuzz::as_text(data, size))) {
        ORVO_FUZZ_CHECK(c.pid > 0);
        ORVO_FUZZ_CHECK(c.group == 0 || c.group == c.pid);
        ORVO_FUZZ_CHECK(seen.insert(c.pid).second);
    }
    return 0;
}
