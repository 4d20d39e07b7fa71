// SKILL.md: any bytes parse to a skill or to an error text. A parsed skill
// passes its own checks, the installers' parse agrees with the loader's, and
// its body is what the split gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tools/skills/skill.h"

namespace fuzz = orvo::fuzz;
namespace tools = orvo::tools;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto split = tools::split_front_matter(text);
    auto loader = tools::parse_skill_front_matter(text);
    auto install = tools::parse_skill_yaml_for_install(text);
    ORVO_FUZZ_CHECK(loader.has_value() == install.has_value());
    if (!loader) {
        ORVO_FUZZ_CHECK(!loader.error().empty());
        ORVO_FUZZ_CHECK(loader.error() == install.error());
        return 0;
    }
    ORVO_FUZZ_CHECK(split.has_value());
    ORVO_FUZZ_CHECK(tools::validate_skill(*loader).has_value());
    ORVO_FUZZ_CHECK(loader->content.empty());
    ORVO_FUZZ_CHECK(install->content == split->second);
    ORVO_FUZZ_CHECK(install->name == loader->name);
    return 0;
}
