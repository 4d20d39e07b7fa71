#include "agent/tool_calls/tool_call_keys.h"

#include <nlohmann/json.hpp>

namespace orvo::agent {

void count_unproductive_call(std::unordered_map<std::string, std::uint32_t>& counts, const ai::ToolCall& call,
                             bool failed, bool repeated, bool reads_file) {
    if (!repeated && !(failed && !reads_file)) return;
    auto signature = call.name + ":" + tools::input_text(*call.input, "action").value_or("");
    ++counts[signature];
}

}  // namespace orvo::agent
