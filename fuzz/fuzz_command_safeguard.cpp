// Command texts through the command safeguard: every answer is nothing or
// one of the BLOCKED texts, the rules do not depend on letter case, and a
// shell call carrying the text is judged as the text itself is (the script
// look-in may only add its suffix).
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "fuzz_support.h"
#include "tools/os/command_safeguard.h"

namespace fuzz = orvo::fuzz;
namespace os = orvo::tools::os;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text = fuzz::as_text(data, size);
    const auto refusal = os::check_destructive_command(text);
    if (refusal) {
        ORVO_FUZZ_CHECK(refusal->starts_with("BLOCKED: "));
        ORVO_FUZZ_CHECK(refusal->ends_with("cannot be overridden") || refusal->ends_with("in a terminal"));
    }
    const auto lowered = os::check_destructive_command(orvo::core::lowercase_unicode(text));
    ORVO_FUZZ_CHECK(refusal.has_value() == lowered.has_value());
    if (refusal) ORVO_FUZZ_CHECK(*refusal == *lowered);
    if (!fuzz::valid_utf8(text)) return 0;  // a JSON string holds UTF-8 only
    const std::string command(text);
    const auto call = os::check_command_safeguard(nlohmann::json{{"action", "run"}, {"command", command}});
    const auto trimmed = os::check_destructive_command(orvo::core::trim_unicode(command));
    if (trimmed) {
        ORVO_FUZZ_CHECK(call && *call == *trimmed);
    } else if (call) {
        ORVO_FUZZ_CHECK(call->starts_with("BLOCKED: "));
        ORVO_FUZZ_CHECK(call->find(" (found inside the script ") != std::string::npos);
    }
    return 0;
}
