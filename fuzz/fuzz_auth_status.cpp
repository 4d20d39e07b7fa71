// A plugin status command's output read as signed in or not: any bytes give
// an answer, output that is not one JSON object always signed in.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "fuzz_support.h"
#include "qapp/auth/auth_status.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const bool signed_in = qapp::parse_auth_status_output(output);
    auto parsed = orvo::core::parse_json(output);
    if (!fuzz::valid_utf8(output) || !parsed || !parsed->is_object()) ORVO_FUZZ_CHECK(signed_in);
    return 0;
}
