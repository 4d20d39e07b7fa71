// The "account" notice of the cloud: any bytes give a token refresh with a
// plan, or nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/inbound/cloud_notices.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto n = orvo::server::parse_account_notice(std::string_view(reinterpret_cast<const char*>(data), size));
    if (n) {
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(n->plan));
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(n->token));
    }
    return 0;
}
