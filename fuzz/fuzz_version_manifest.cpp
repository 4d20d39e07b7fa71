// Feeds arbitrary bytes to the reader of the release server's version.json:
// it never crashes, an accepted document has a version, and comparing that
// version with the program's own is total (never both directions newer).
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "updater/release_version.h"
#include "updater/version_manifest.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    auto m = orvo::updater::parse_version_manifest(text);
    if (m) {
        const auto& v = m->version;
        ORVO_FUZZ_CHECK(!(orvo::updater::update_available("0.12.14", v) && orvo::updater::update_available(v, "0.12.14")));
        ORVO_FUZZ_CHECK(!orvo::updater::update_available(v, v));
        ORVO_FUZZ_CHECK(!orvo::updater::update_available("dev", v));
    }
    // The version rules alone, on the raw text.
    const auto n = orvo::updater::normalize_version(text);
    ORVO_FUZZ_CHECK(n.size() <= text.size());
    ORVO_FUZZ_CHECK(n.empty() || n.front() != 'v');
    (void)orvo::updater::parse_version(n);
    return 0;
}
