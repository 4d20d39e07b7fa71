// The function record of the agent-to-UI catalog: any bytes read to a record
// or to an error with its text; a record's texts are UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/surfaces/function_definition.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = orvo::server::parse_function_definition(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!r) {
        ORVO_FUZZ_CHECK(!r.error().message.empty());
        return 0;
    }
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(r->name));
    if (r->description) ORVO_FUZZ_CHECK(fuzz::valid_utf8(*r->description));
    ORVO_FUZZ_CHECK(!orvo::server::to_string(r->return_type).empty());
    return 0;
}
