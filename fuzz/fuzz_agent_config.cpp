// Agent definitions: any text reads to a definition or to a manifest error;
// a definition written out reads back equal and writes the same text again,
// and each of its bindings gives trigger row fields and a workflow
// definition that is JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "fuzz_support.h"
#include "qapp/agent/agent_config.h"
#include "qapp/agent/binding_rows.h"
#include "qapp/agent/binding_workflow.h"

namespace agent = orvo::qapp::agent;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto config = agent::parse_agent_config(text);
    if (!config) {
        ORVO_FUZZ_CHECK(config.error().kind == orvo::qapp::QappErrorKind::Manifest);
        ORVO_FUZZ_CHECK(config.error().display().starts_with("manifest error: "));
        return 0;
    }
    const std::string written = agent::write_agent_config_json(*config);
    auto again = agent::parse_agent_config(written);
    if (!again) fuzz::fail(again.error().display().c_str());
    ORVO_FUZZ_CHECK(*again == *config);
    ORVO_FUZZ_CHECK(agent::write_agent_config_json(*again) == written);
    for (const auto& [name, binding] : config->workflows) {
        const auto row = agent::trigger_row_fields(binding.trigger);
        ORVO_FUZZ_CHECK(row.type == agent::trigger_kind(binding.trigger));
        ORVO_FUZZ_CHECK(orvo::core::parse_json(agent::binding_to_workflow_json(binding, name)).has_value());
    }
    return 0;
}
