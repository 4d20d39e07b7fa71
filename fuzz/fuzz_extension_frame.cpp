// Feeds arbitrary text to the reader of the extension relay's frames: an
// answer it reads has a positive id that fits a signed 64-bit integer, and a
// request frame built from it again reads as JSON.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "browser/extension_frames.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto frame = orvo::browser::parse_extension_frame(fuzz::as_text(data, size));
    if (!frame) return 0;
    if (auto* a = std::get_if<orvo::browser::AnswerFrame>(&*frame)) {
        ORVO_FUZZ_CHECK(a->id > 0 && a->id <= static_cast<std::uint64_t>(INT64_MAX));
        orvo::browser::ExtensionRequest r;
        r.id = a->id;
        r.tool = "read_page";
        r.args = a->result;
        ORVO_FUZZ_CHECK(!nlohmann::json::parse(orvo::browser::request_frame(r), nullptr, false).is_discarded());
    }
    return 0;
}
