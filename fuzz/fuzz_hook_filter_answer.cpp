// A filter hook's output read as its answer: any bytes give an answer; an
// output that is not a JSON object comes back unchanged and not handled, and
// a rewritten payload is itself one JSON value that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_write.h"
#include "fuzz_support.h"
#include "qapp/hooks/hook_filter_answer.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;
namespace core = orvo::core;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    const auto answer = qapp::read_filter_answer(output);
    const auto parsed = core::parse_json(output);
    if (!parsed || !parsed->is_object()) {
        ORVO_FUZZ_CHECK(answer.payload == output);
        ORVO_FUZZ_CHECK(!answer.handled);
        return 0;
    }
    if (parsed->contains("payload")) {
        auto again = core::parse_json(answer.payload);
        ORVO_FUZZ_CHECK(again.has_value());
        ORVO_FUZZ_CHECK(core::dump_json(*again) == answer.payload);
    } else {
        ORVO_FUZZ_CHECK(answer.payload == output);
    }
    return 0;
}
