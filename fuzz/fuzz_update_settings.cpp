// The update settings of a request body: any bytes give settings with an
// interval of at least 1, or a reason; settings read write back to a text
// that reads as the same settings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/artifact_settings.h"
#include "fuzz_support.h"
#include "server/marketplace/update_settings_body.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;
namespace db = orvo::db;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto s = server::read_update_settings_body(input);
    if (!s) {
        ORVO_FUZZ_CHECK(!s.error().empty());
        return 0;
    }
    ORVO_FUZZ_CHECK(s->check_interval_hours >= 1);
    auto again = db::read_artifact_update_settings(db::artifact_update_settings_json(*s));
    ORVO_FUZZ_CHECK(again && *again == *s);
    return 0;
}
