// The state of a relayed OAuth callback: any text gives a state or none,
// and a state read back from its own encoding is the same state.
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
    auto state = server::decode_relay_state(text);
    if (!state) return 0;
    auto again = server::decode_relay_state(server::encode_relay_state(*state));
    ORVO_FUZZ_CHECK(again.has_value());
    ORVO_FUZZ_CHECK(again->bot_id == state->bot_id && again->nonce == state->nonce && again->port == state->port);
    return 0;
}
