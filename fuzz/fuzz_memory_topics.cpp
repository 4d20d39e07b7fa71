// Feeds arbitrary stored agent definitions to the memory settings reader:
// it never fails, and every topic it gives has a slug.
#include <cstddef>
#include <cstdint>

#include "agent/memory/memory_topics.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvo::fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& t : orvo::agent::memory::agent_memory_settings(orvo::fuzz::as_text(data, size)).topics) {
        ORVO_FUZZ_CHECK(!t.slug.empty());
    }
    return 0;
}
