// Key names and combinations as the model writes them: any text gives a
// keysym name of the table or a "U" code point, or the unknown-key text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "tools/desktop/key_table.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto k = orvo::tools::desktop::parse_key(text);
    if (k) {
        ORVO_FUZZ_CHECK(!k->keysym.empty());
        ORVO_FUZZ_CHECK(k->modifiers.size() <= size);
    } else {
        ORVO_FUZZ_CHECK(k.error().starts_with("Unknown key '"));
    }
    return 0;
}
