// plugin.json: any bytes read to a manifest or to an error with its text; a
// manifest read back from its own writing is the same record, and writing
// it again gives the same text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "qapp/plugins/plugin_manifest.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto m = qapp::read_plugin_manifest(std::span<const std::uint8_t>(data, size));
    if (!m) {
        ORVO_FUZZ_CHECK(!m.error().message.empty());
        return 0;
    }
    const std::string once = qapp::write_plugin_manifest_json(*m);
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(once));
    auto back = qapp::read_plugin_manifest(once);
    ORVO_FUZZ_CHECK(back.has_value());
    ORVO_FUZZ_CHECK(*back == *m);
    ORVO_FUZZ_CHECK(qapp::write_plugin_manifest_json(*back) == once);
    return 0;
}
