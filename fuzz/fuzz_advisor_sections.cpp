// Labelled parts of any answer (the input's first line is the label): the
// part is a slice of the answer, trimmed, and UTF-8 when the answer is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/routing/advisor_sections.h"
#include "core/text.h"
#include "core/utf8.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace routing = orvo::agent::routing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto nl = input.find('\n');
    const std::string_view label = nl == std::string_view::npos ? input : input.substr(0, nl);
    const std::string_view answer = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    const std::string part = routing::extract_section(answer, label);
    if (part.empty()) return 0;
    ORVO_FUZZ_CHECK(answer.find(part) != std::string_view::npos);
    ORVO_FUZZ_CHECK(orvo::core::trim_unicode(part) == part);
    if (orvo::core::is_valid_utf8(answer)) ORVO_FUZZ_CHECK(orvo::core::is_valid_utf8(part));
    return 0;
}
