// Date phrases through the organizer's reader: a moment or the model's
// message, never a crash; the answer depends only on the trimmed text, and a
// refusal names it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tools/os/date_phrase.h"

namespace fuzz = orvo::fuzz;
namespace os = orvo::tools::os;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string text(fuzz::as_text(data, size));
    const std::time_t now = 1750000000;
    const auto got = os::parse_date_phrase(text, now);
    const auto padded = os::parse_date_phrase("  " + text + " ", now);
    ORVO_FUZZ_CHECK(got.has_value() == padded.has_value());
    if (got) {
        ORVO_FUZZ_CHECK(*got == *padded);
    } else {
        ORVO_FUZZ_CHECK(got.error().message() == padded.error().message());
        ORVO_FUZZ_CHECK(got.error().message().starts_with("Could not parse"));
    }
    return 0;
}
