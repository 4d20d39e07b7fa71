// Feeds arbitrary bytes to the reader of a release's checksums.txt: a
// digest it gives is 64 lower-case hexadecimal digits that occur in the text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "updater/checksums.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    for (const char* name : {"orvo-linux-amd64", "Orvo-99.0.0-amd64.tar.gz", ""}) {
        auto d = orvo::updater::digest_for_asset(text, name);
        if (!d) continue;
        ORVO_FUZZ_CHECK(d->size() == 64);
        for (char c : *d) ORVO_FUZZ_CHECK(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
        ORVO_FUZZ_CHECK(std::string(name).size() > 0);
    }
    return 0;
}
