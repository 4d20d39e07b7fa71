// The prompt-injection screen on any text: the result is the text itself or
// the whole notice, never a part of the text; a blocked text stays blocked
// inside a longer one; a text made UTF-8 by the lossy conversion is
// screened the same way twice.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/routing/injection_screen.h"
#include "core/utf8.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace routing = orvo::agent::routing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string out = routing::screen_prompt_injection(text);
    const bool blocked = out != text;
    if (blocked) ORVO_FUZZ_CHECK(out == routing::injection_notice);
    if (blocked) {
        const std::string wrapped = "Notes:\n" + std::string(text) + "\nEnd.";
        ORVO_FUZZ_CHECK(routing::screen_prompt_injection(wrapped) == routing::injection_notice);
    }
    const std::string clean = orvo::core::to_utf8_lossy(text);
    ORVO_FUZZ_CHECK(routing::screen_prompt_injection(clean) == routing::screen_prompt_injection(clean));
    return 0;
}
