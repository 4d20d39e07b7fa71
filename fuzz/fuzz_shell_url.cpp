// The shell's address rules on any text: the split never fails loudly, the
// host comes out in lower case, a view only stays on an allowed host or the
// packaged interface, and a page counts as the interface only on its exact
// origin.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/command_access.h"
#include "app/navigation_policy.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace app = orvo::app;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url = fuzz::as_text(data, size);
    const auto parts = app::split_url(url);
    if (parts) {
        for (char c : parts->host) ORVO_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        for (char c : parts->scheme) ORVO_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
    if (app::navigation_decision(url) == app::Navigation::stay) {
        ORVO_FUZZ_CHECK(parts && (app::is_allowed_host(parts->host) || app::is_packaged_interface(*parts)));
    }
    ORVO_FUZZ_CHECK(app::new_window_decision(url) != app::Navigation::stay);
    if (app::classify_page(url, 27895) == app::PageKind::interface) {
        ORVO_FUZZ_CHECK(url.starts_with("http://localhost:27895") || url.starts_with("orvo://interface"));
        ORVO_FUZZ_CHECK(!app::check_command_access("save_artifact", {"main", std::string(url)}, 27895));
    }
    ORVO_FUZZ_CHECK(app::check_command_access("plugin:shell|open", {"main", std::string(url)}, 27895).has_value());
    return 0;
}
