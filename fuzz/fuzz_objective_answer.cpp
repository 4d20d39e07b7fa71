// The objective classifier's answer as a model may write it: fences
// stripped, then read as one JSON object. Cleaning only takes away, and
// only an object is read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/goals/objective.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace agent = orvo::agent;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string cleaned = agent::clean_objective_answer(text);
    ORVO_FUZZ_CHECK(cleaned.size() <= text.size());
    if (auto result = agent::read_objective_result(cleaned)) {
        ORVO_FUZZ_CHECK(cleaned.starts_with('{'));
    }
    return 0;
}
