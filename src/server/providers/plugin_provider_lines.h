#pragma once
// One line of a plugin provider's answer read into stream events:
//
//   {"type":"text","content":"..."}                      a text event
//   {"type":"tool_call","id":"..","name":"..","input":{}} a tool call
//   {"type":"error","content":"..."}                     an error event
//   {"type":"done","usage":{"input_tokens":N,"output_tokens":N}}
//                                  a usage event (when "usage" is there), then an end event
#include <string_view>
#include <vector>

#include "ai/provider.h"

namespace orvo::server {

// The events of one line (trimmed first): recognised is false, and there
// are none, when it is empty or no object with one of the string "type"s
// above. Missing or mistyped members take their defaults ("" for texts,
// "unknown error" for an error, {} for an input, 0 for a token count).
struct PluginLineEvents {
    bool recognised = false;
    std::vector<ai::StreamEvent> events;
};
PluginLineEvents read_plugin_provider_line(std::string_view line);

}  // namespace orvo::server
