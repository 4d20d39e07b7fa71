// Feeds a schema and a value (the text before and after the first line
// break) to the schema validator. Whatever the input, validation ends,
// gives the same issues twice, and every issue's path is a JSON Pointer
// ("" or starting with "/"); a malformed schema gives exactly one issue.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_schema.h"
#include "fuzz_support.h"

namespace core = orvo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cut = text.find('\n');
    if (cut == std::string_view::npos) return 0;
    const auto schema = nlohmann::json::parse(text.substr(0, cut), nullptr, false);
    const auto value = nlohmann::json::parse(text.substr(cut + 1), nullptr, false);
    if (schema.is_discarded() || value.is_discarded()) return 0;

    const auto issues = core::validate_json_schema(schema, value);
    ORVO_FUZZ_CHECK(issues == core::validate_json_schema(schema, value));
    for (const auto& i : issues) ORVO_FUZZ_CHECK(i.path.empty() || i.path[0] == '/');
    if (!core::check_json_schema(schema).empty()) {
        ORVO_FUZZ_CHECK(issues.size() == 1 && issues[0].path == "/");
    }
    return 0;
}
