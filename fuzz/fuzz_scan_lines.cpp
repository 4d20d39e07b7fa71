// The accessibility back end's element scan text: any bytes give a header
// and elements, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "tools/desktop/element_lines.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace orvo::tools::desktop;
    const auto head = parse_scan_header(text);
    ORVO_FUZZ_CHECK(head.rest.size() <= text.size());
    ORVO_FUZZ_CHECK(head.app.size() <= text.size());
    // Parses only what the header reader left over, so the count bound below is measured against
    // head.rest, not text.
    auto elements = parse_element_lines(head.rest);
    // Integer division: a 10-byte rest allows 10 / 4 + 1 = 3 elements, and an empty one still
    // allows one.
    ORVO_FUZZ_CHECK(elements.size() <= head.rest.size() / 4 + 1);
    assign_element_ids(elements);
    for (const auto& e : elements) {
        ORVO_FUZZ_CHECK(e.id.size() >= 2 && e.id[0] == element_role_code(e.role));
        const char c = e.id[0];
        // Holds both ways: codes B, T, L and M must be actionable, and any other code must not be.
        ORVO_FUZZ_CHECK(e.actionable == (c == 'B' || c == 'T' || c == 'L' || c == 'M'));
    }
    return 0;
}
