// The attachment list of a chat frame: any JSON data gives a list of
// records (all of the frame's entries) or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "fuzz_support.h"
#include "server/attachments/frame_attachments.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = orvo::core::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    const auto list = orvo::server::read_frame_attachments(*doc);
    if (!list.empty()) ORVO_FUZZ_CHECK(list.size() == doc->at("attachments").size());
    for (const auto& a : list) ORVO_FUZZ_CHECK(fuzz::valid_utf8(a.file_id) && fuzz::valid_utf8(a.filename));
    return 0;
}
