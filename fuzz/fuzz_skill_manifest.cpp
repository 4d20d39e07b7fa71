// .skill-manifest.json: any text reads to a manifest or to an error text; a
// manifest read back from its own writing holds the same entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_record.h"
#include "fuzz_support.h"
#include "tools/skills/manifest.h"

namespace fuzz = orvo::fuzz;
namespace tools = orvo::tools;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto m = tools::parse_skill_manifest(text);
    if (!m) {
        ORVO_FUZZ_CHECK(!m.error().empty());
        return 0;
    }
    for (const auto& [key, e] : m->skills) {
        const std::string once = tools::write_skill_entry_json(e);
        auto back = tools::read_skill_entry_json(once);
        ORVO_FUZZ_CHECK(back.has_value());
        ORVO_FUZZ_CHECK(tools::write_skill_entry_json(*back) == once);
        // Through the loaded form and back, nothing is lost.
        auto skill = tools::skill_from_entry(*back);
        ORVO_FUZZ_CHECK(tools::write_skill_entry_json(tools::skill_entry_from(skill, e.content_hash)) == once);
    }
    return 0;
}
