// ADVISOR.md files: any bytes either give an advisor whose required texts
// are filled and whose persona is the trimmed body of the split, or one of
// the file format's error texts, without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/routing/advisor_file.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "tools/skills/skill.h"

namespace fuzz = orvo::fuzz;
namespace routing = orvo::agent::routing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto split = orvo::tools::split_front_matter(text);
    if (split) {
        const auto& [front, body] = *split;
        ORVO_FUZZ_CHECK(orvo::core::trim_unicode(body) == body);
        ORVO_FUZZ_CHECK(front.size() + body.size() <= text.size());
        ORVO_FUZZ_CHECK(text.find(front) != std::string_view::npos);
    }
    auto advisor = routing::parse_advisor(text);
    if (advisor) {
        ORVO_FUZZ_CHECK(split);
        ORVO_FUZZ_CHECK(!advisor->name.empty() && !advisor->role.empty());
        ORVO_FUZZ_CHECK(advisor->persona == split->second);
        ORVO_FUZZ_CHECK(!advisor->file_path);
    } else {
        const std::string& e = advisor.error();
        ORVO_FUZZ_CHECK(e.starts_with("invalid UTF-8: ") || e.starts_with("YAML parse error: ") ||
                        e == "no YAML frontmatter found (must start with ---)" ||
                        e == "no closing --- found for frontmatter" || e == "advisor name is required" ||
                        e == "advisor role is required");
        if (!split) ORVO_FUZZ_CHECK(e == split.error());
    }
    return 0;
}
