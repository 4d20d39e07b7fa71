// models.yaml: any text reads to a catalog or to an error text; a catalog
// read from UTF-8 text (the loader reads nothing else) writes back to a file that reads to the same catalog (a saved
// catalog must never be lost on the next start).
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/models.h"
#include "fuzz_support.h"

namespace config = orvo::config;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto cat = config::parse_models_yaml(text);
    if (!cat) {
        ORVO_FUZZ_CHECK(!cat.error().empty());
        return 0;
    }
    // The loader reads only UTF-8 files; the writer is held to the same.
    if (!fuzz::valid_utf8(text)) return 0;
    const std::string written = config::models_yaml_text(*cat);
    auto again = config::parse_models_yaml(written);
    if (!again) {
        std::fprintf(stderr, "written catalog does not read: %s\n---\n%s\n---\n", again.error().c_str(), written.c_str());
        fuzz::fail("a written catalog reads back");
    }
    if (!(*again == *cat)) {
        std::fprintf(stderr, "read back:\n%s\nfirst:\n%s\n", config::debug_string(*again).c_str(),
                     config::debug_string(*cat).c_str());
        fuzz::fail("a written catalog reads back the same");
    }
    ORVO_FUZZ_CHECK(config::models_yaml_text(*again) == written);
    for (const auto& [provider, models] : cat->providers) (void)config::find_model(*cat, provider);
    (void)config::debug_string(*cat);
    return 0;
}
