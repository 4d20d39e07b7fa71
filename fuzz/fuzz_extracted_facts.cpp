// Feeds arbitrary model answers to the fact extraction's reading: the JSON
// object cut from the answer must be a brace-delimited piece of it, facts
// that read must write back to text that reads to the same facts, and the
// prepared entries must keep the key and value limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/memory/memory_facts.h"
#include "agent/memory/memory_json_answer.h"
#include "fuzz_support.h"

namespace memory = orvo::agent::memory;
namespace core = orvo::core;

namespace {

void check_facts(const memory::ExtractedFacts& facts) {
    const std::string written = core::write_json(facts);
    auto again = memory::read_extracted_facts(written);
    ORVO_FUZZ_CHECK(again.has_value());
    ORVO_FUZZ_CHECK(*again == facts);
    for (const auto& m : memory::prepare_memories(facts, {{"q3", "launch"}})) {
        ORVO_FUZZ_CHECK(m.key.size() <= memory::k_memory_key_limit);
        ORVO_FUZZ_CHECK(m.value.size() <= memory::k_memory_value_limit);
        ORVO_FUZZ_CHECK(!(m.confidence < 0.0) && !(m.confidence > 1.0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvo::fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer = orvo::fuzz::as_text(data, size);
    if (auto object = memory::extract_json_object(answer)) {
        ORVO_FUZZ_CHECK(object->size() >= 2 && object->front() == '{' && object->back() == '}');
        ORVO_FUZZ_CHECK(answer.find(*object) != std::string_view::npos);
        if (auto facts = memory::read_extracted_facts(*object)) check_facts(*facts);
    }
    if (auto facts = memory::read_extracted_facts(answer)) check_facts(*facts);
    if (auto list = memory::read_fact_list(answer)) {
        memory::ExtractedFacts facts;
        facts.topics = std::move(*list);
        check_facts(facts);
    }
    return 0;
}
