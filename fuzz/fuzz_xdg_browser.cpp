// Feeds arbitrary text as the output of `xdg-settings get
// default-web-browser`: the name is never empty, is UTF-8, has no capital
// ASCII letter and holds no line break.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "browser/browser_names.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = orvo::browser::default_browser_from_xdg(fuzz::as_text(data, size));
    ORVO_FUZZ_CHECK(!name.empty());
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(name));
    ORVO_FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    ORVO_FUZZ_CHECK(name.find('\n') == std::string::npos);
    return 0;
}
