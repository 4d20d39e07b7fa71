// A model service's list answer read as model ids: any bytes give the ids
// or a reason, never a crash; the ids are never empty and never repeated.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "server/providers/model_list_answer.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto ids = orvo::server::read_model_ids(fuzz::as_text(data, size));
    if (!ids) {
        ORVO_FUZZ_CHECK(!ids.error().empty());
        return 0;
    }
    std::set<std::string> seen;
    for (const auto& id : *ids) {
        ORVO_FUZZ_CHECK(!id.empty());
        ORVO_FUZZ_CHECK(seen.insert(id).second);
    }
    return 0;
}
