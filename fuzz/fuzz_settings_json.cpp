// settings.json: any text reads to settings or to an error text; settings
// that read write back to a file that reads to the same settings.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/settings.h"
#include "fuzz_support.h"

namespace config = orvo::config;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto s = config::parse_settings_json(fuzz::as_text(data, size));
    if (!s) {
        ORVO_FUZZ_CHECK(!s.error().empty());
        return 0;
    }
    const std::string written = config::settings_json_text(*s);
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(written));
    auto again = config::parse_settings_json(written);
    ORVO_FUZZ_CHECK(again && *again == *s);
    ORVO_FUZZ_CHECK(config::settings_json_text(*again) == written);
    return 0;
}
