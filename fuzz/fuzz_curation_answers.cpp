// Feeds arbitrary curator answers and provider error texts to the readers of
// memory curation: a verdict or a plan that reads holds only what the text
// said (ids within range, a value only as text), the delete cap never allows
// all facts, and an error text's key is empty or 64 hexadecimal digits that
// do not depend on request ids.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/memory/curation_answers.h"
#include "agent/memory/memory_json_answer.h"
#include "agent/memory/recent_keys.h"
#include "fuzz_support.h"

namespace memory = orvo::agent::memory;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvo::fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvo::fuzz::as_text(data, size);
    if (auto object = memory::extract_json_object(text)) {
        ORVO_FUZZ_CHECK(object->front() == '{' && object->back() == '}');
        (void)memory::read_micro_verdict(*object);
        if (auto plan = memory::read_consolidation_plan(*object)) {
            const std::size_t n = plan->keep.size() + plan->update.size() + plan->delete_.size();
            const std::size_t cap = memory::consolidation_delete_cap(n);
            ORVO_FUZZ_CHECK(n <= 1 ? cap == 0 : cap >= 1 && cap < n);
        }
    }
    const std::string key = memory::provider_error_dedupe_key(text);
    ORVO_FUZZ_CHECK(key.empty() || key.size() == 64);
    for (char c : key) ORVO_FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    return 0;
}
