// The raw query of a relayed OAuth callback and the status line of the
// plugin listener's answer: any bytes give an answer or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/plugins/oauth_relay.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto state = server::relay_query_state(text)) {
        // The state is one pair's value: the query names it.
        ORVO_FUZZ_CHECK(text.find("state") != std::string_view::npos);
        (void)server::decode_relay_state(*state);
    }
    // Text that is not UTF-8 has no status line.
    if (server::listener_status(text)) ORVO_FUZZ_CHECK(fuzz::valid_utf8(text));
    return 0;
}
