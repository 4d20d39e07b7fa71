// The status area's texts from other programs: the watcher's item entries
// and the menus' labels. An accepted address gives back its entry, names a
// bus name and an object path; a label loses its access-key underscores and
// line breaks and never grows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/desktop/status_area.h"

namespace fuzz = orvo::fuzz;
namespace platform = orvo::platform;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string text(fuzz::as_text(data, size));
    if (auto address = platform::parse_status_item_address(text)) {
        ORVO_FUZZ_CHECK(!address->service.empty() && address->service.size() <= 255);
        ORVO_FUZZ_CHECK(address->path.starts_with('/'));
        ORVO_FUZZ_CHECK(address->path.find("//") == std::string::npos);
        ORVO_FUZZ_CHECK(text.find('/') == std::string::npos ? address->path == "/StatusNotifierItem"
                                                            : address->service + address->path == text);
    }
    const std::string label = platform::menu_label_text(text);
    ORVO_FUZZ_CHECK(label.size() <= text.size());
    ORVO_FUZZ_CHECK(label.find('\n') == std::string::npos && label.find('\t') == std::string::npos);
    return 0;
}
