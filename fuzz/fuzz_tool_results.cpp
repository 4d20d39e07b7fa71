// What the tool pass does with what a model sends and a tool answers: the
// input read as JSON is planned into batches (every call in exactly one
// list, file changes never overlapping inside the batch), and the same
// bytes as a failed result are bounded and stored as a readable message.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/concurrency/tool_batches.h"
#include "agent/tool_calls/tool_outcome.h"
#include "fuzz_support.h"
#include "tools/os/os_call_rules.h"

namespace fuzz = orvo::fuzz;
namespace agent = orvo::agent;
using nlohmann::json;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    json parsed = json::parse(text, nullptr, false);
    std::vector<json> inputs;
    if (parsed.is_array()) {
        for (const auto& e : parsed) inputs.push_back(e);
    } else if (!parsed.is_discarded()) {
        inputs.push_back(parsed);
    }
    // Each input as the os tool's (whose rules name the paths it changes),
    // every third as another tool's (which changes none).
    const auto& os_rules = orvo::tools::os::os_call_rules();
    std::vector<agent::concurrency::PlannedCall> planned;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        planned.push_back({i % 3 == 2 ? std::vector<std::string>{} : os_rules.changed_paths(inputs[i]), i % 5 == 4});
    const auto plan = agent::concurrency::partition_tool_calls(planned);
    std::set<std::size_t> seen;
    for (auto i : plan.concurrent) ORVO_FUZZ_CHECK(seen.insert(i).second);
    for (auto i : plan.sequential) ORVO_FUZZ_CHECK(seen.insert(i).second);
    ORVO_FUZZ_CHECK(seen.size() == planned.size());
    std::size_t changes = 0;
    for (auto i : plan.concurrent) changes += planned[i].safe ? 0 : 1;
    ORVO_FUZZ_CHECK(changes <= agent::concurrency::max_concurrent_file_changes);

    std::string content(text);
    agent::bound_failed_result(content);
    ORVO_FUZZ_CHECK(content.size() <= text.size() || text.size() <= agent::max_failed_result_bytes);
    agent::ToolOutcome o;
    o.call.id = "c";
    o.content = content;
    o.is_error = true;
    const json stored = json::parse(agent::tool_message_json(o), nullptr, false);
    ORVO_FUZZ_CHECK(stored.is_array() && stored.size() == 1);

    o.call.invalid_input = std::string(text);
    ORVO_FUZZ_CHECK(!agent::invalid_arguments_text(o.call).empty());
    return 0;
}
