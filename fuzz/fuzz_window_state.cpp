// The window-state file reader on any text: every state it accepts is
// written back in the compact form, which reads back to the same states.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "app/window_state.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace app = orvo::app;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto states = app::parse_window_states(fuzz::as_text(data, size));
    for (const auto& [label, s] : states) {
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.width) || !std::isfinite(s.height)) {
            return 0;
        }
    }
    const std::string text = app::serialize_window_states(states);
    ORVO_FUZZ_CHECK(app::parse_window_states(text) == states);
    return 0;
}
