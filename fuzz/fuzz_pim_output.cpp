// The PIM helper's printed lines through the reader that makes them a tool
// result: never a crash; an "ERROR: " text is always an error without that
// prefix, and a result is never longer than what was printed. The first
// byte picks whether the run failed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tools/os/pim_helper.h"

namespace fuzz = orvo::fuzz;
namespace os = orvo::tools::os;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    const bool failed = data[0] & 1;
    const std::string printed(fuzz::as_text(data + 1, size - 1));
    const auto r = os::pim_output_result(printed, failed);
    ORVO_FUZZ_CHECK(r.content.size() <= printed.size());
    ORVO_FUZZ_CHECK(!r.content.starts_with("ERROR: "));
    if (failed) ORVO_FUZZ_CHECK(r.is_error);
    ORVO_FUZZ_CHECK(printed.find(r.content) != std::string::npos);
    return 0;
}
