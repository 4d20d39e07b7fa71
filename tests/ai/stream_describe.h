#pragma once
// A compact text form of stream events for comparing whole streams.
#include <string>
#include <vector>

#include "ai/provider.h"
#include "core/json_write.h"

namespace orvo::ai::test {

inline std::string describe(const StreamEvent& e) {
    std::string out(to_string(e.kind));
    switch (e.kind) {
        case StreamEventKind::Text: out += "(" + e.text + ")"; break;
        case StreamEventKind::Thinking:
            out += "(" + e.text;
            if (e.thinking_block) {
                out += "|block:" + e.thinking_block->thinking + "|sig:" + e.thinking_block->signature;
                if (!e.thinking_block->redacted.empty()) out += "|redacted:" + e.thinking_block->redacted;
            }
            out += ")";
            break;
        case StreamEventKind::ToolCall:
            out += "(" + e.tool_call->id + "," + e.tool_call->name + "," + core::dump_json(e.tool_call->input);
            if (e.tool_call->invalid_input) out += ",invalid:" + *e.tool_call->invalid_input;
            out += ")";
            break;
        case StreamEventKind::Error: out += "(" + e.error.value_or("?") + ")"; break;
        case StreamEventKind::Done:
            out += "(" + e.stop_reason.value_or("-");
            if (e.provider_metadata) {
                for (const auto& [k, v] : *e.provider_metadata) out += "," + k + "=" + v;
            }
            out += ")";
            break;
        case StreamEventKind::Usage:
            out += "(" + std::to_string(e.usage->input_tokens) + "," + std::to_string(e.usage->output_tokens) + "," +
                   std::to_string(e.usage->cache_creation_input_tokens) + "," +
                   std::to_string(e.usage->cache_read_input_tokens) + ")";
            break;
        case StreamEventKind::RateLimit:
            out += "(" + (e.rate_limit->remaining_requests ? std::to_string(*e.rate_limit->remaining_requests) : "-") +
                   "," + (e.rate_limit->remaining_tokens ? std::to_string(*e.rate_limit->remaining_tokens) : "-") + ")";
            break;
        default: break;
    }
    return out;
}

inline std::vector<std::string> describe(const std::vector<StreamEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(describe(e));
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace orvo::ai::test
