// The authorization URL found in a login command's output: any bytes give
// an answer, and a URL found is one of the output's words with its scheme.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/plugins/auth_url.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto complete = server::extract_auth_url(text, false);
    const auto trailing = server::extract_auth_url(text, true);
    const bool pending = server::has_pending_auth_url(text);
    if (complete) {
        ORVO_FUZZ_CHECK(trailing == complete);
        ORVO_FUZZ_CHECK(complete->starts_with("http://") || complete->starts_with("https://"));
        ORVO_FUZZ_CHECK(text.find(*complete) != std::string_view::npos);
    }
    // A URL still arriving is found once the output goes quiet.
    if (pending) ORVO_FUZZ_CHECK(trailing.has_value());
    return 0;
}
