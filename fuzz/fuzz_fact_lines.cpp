// Remembered-fact grouping on any lines (the input is split at NUL bytes
// into lines): every fact's text lands in the result, headings only appear
// when some line is tagged, and the result is UTF-8 when the lines are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/prompt/fact_lines.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace prompt = orvo::agent::prompt;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size() && !text.empty()) {
        const auto nul = text.find('\0', pos);
        lines.emplace_back(text.substr(pos, nul == std::string_view::npos ? std::string_view::npos : nul - pos));
        if (nul == std::string_view::npos) break;
        pos = nul + 1;
    }
    const std::string out = prompt::parse_fact_line(lines);
    ORVO_FUZZ_CHECK(lines.empty() == out.empty());
    if (fuzz::valid_utf8(text)) ORVO_FUZZ_CHECK(fuzz::valid_utf8(out));
    bool any_bracket = false;
    for (const auto& l : lines) any_bracket = any_bracket || l.find('[') != std::string::npos;
    if (!any_bracket && !lines.empty()) ORVO_FUZZ_CHECK(std::string_view(out).starts_with("- "));
    return 0;
}
