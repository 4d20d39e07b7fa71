// An entity's stored operation-policy text: reading never fails, an
// unreadable text gives the default, and what reads survives being written
// back as JSON and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "tools/operation_policy_json.h"

namespace fuzz = orvo::fuzz;
namespace tools = orvo::tools;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto parsed = tools::parse_operation_policies(text);
    const tools::OperationPolicy read = tools::read_operation_policies(text);
    if (!parsed) {
        ORVO_FUZZ_CHECK((read == tools::OperationPolicy{{}, tools::OperationLevel::approval}));
        return 0;
    }
    ORVO_FUZZ_CHECK(read == *parsed);
    nlohmann::json j;
    j["default"] = std::string(tools::operation_level_text(parsed->default_policy));
    j["operations"] = nlohmann::json::object();
    for (const auto& [name, level] : parsed->operations)
        j["operations"][name] = std::string(tools::operation_level_text(level));
    const auto again = tools::parse_operation_policies(j.dump());
    ORVO_FUZZ_CHECK(again.has_value() && *again == *parsed);
    return 0;
}
