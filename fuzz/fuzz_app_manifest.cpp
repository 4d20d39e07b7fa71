// manifest.json, signatures.json and the window settings: any text reads to
// a record or to an error with its text; the window's compact text reads
// back to the same settings; a manifest that reads is validated to success
// or to a manifest error with its message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qapp/apps/app_manifest.h"
#include "qapp/apps/manifest_check.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;

namespace {

void check_window(const qapp::AppWindowConfig& w) {
    const std::string text = qapp::window_config_text(w);
    auto back = qapp::read_window_config(text);
    ORVO_FUZZ_CHECK(back.has_value());
    ORVO_FUZZ_CHECK(*back == w);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (auto m = qapp::read_manifest(text)) {
        if (m->window) check_window(*m->window);
        if (auto ok = qapp::validate_manifest(*m); !ok) {
            ORVO_FUZZ_CHECK(ok.error().kind == qapp::ManifestCheckError::Kind::Manifest);
            ORVO_FUZZ_CHECK(ok.error().text().starts_with("manifest error: "));
        }
    } else {
        ORVO_FUZZ_CHECK(!m.error().message.empty());
    }
    if (auto s = qapp::read_signatures_file(text); !s) ORVO_FUZZ_CHECK(!s.error().message.empty());
    if (auto w = qapp::read_window_config(text)) check_window(*w);
    return 0;
}
