#pragma once
// What a message list gets before it is shown: the assistant metadata
// rewritten so that the interface can draw each tool call with its outcome,
// in the order text and tool activity happened, and Markdown rendered to
// HTML.
#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/chat_queries.h"

namespace orvo::server {

// Rewrites the metadata text of the list's assistant messages (role exactly
// "assistant"), using the results of the list's tool messages:
//   - metadata that is an object holding "toolCalls" keeps everything but
//     the "output" members of its tool-call objects;
//   - otherwise, with a non-empty array of stored tool calls, the metadata
//     becomes {"contentBlocks": [...], "toolCalls": [{id, input, name,
//     status}]}, status "error" when the call's latest result in the list
//     says is_error, else "complete".
// Changes nothing else, reads and writes nothing in the store, never fails.
void enrich_messages(std::vector<db::ChatMessage>& messages);

// The blocks of an assistant message whose metadata holds none: a text
// block with the whole content when it is not empty, then one tool block
// per call ({"toolCallIndex": i, "type": "tool"}).
nlohmann::json default_content_blocks(std::string_view content, std::size_t tool_calls);

// enrich_messages, then `html` on every assistant message with content and
// on each user message whose text the server renders as the interface does
// (user_message_html).
void prepare_messages_for_display(std::vector<db::ChatMessage>& messages);

}  // namespace orvo::server
