#pragma once
// The text the model reads for a tools/call result, from either transport.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::mcp {

struct RenderedResult {
    std::string text;
    bool is_error = false;
};

// Text items as their text, other content items as compact JSON, then a
// pretty-printed "structuredContent" unless a text item already holds that
// same JSON value or the text items hold each of its values (texts, numbers,
// flags at any depth); "(tool returned no content)" when
// nothing renders. The flag is "isError" (else "is_error") when boolean.
RenderedResult render_tool_result(std::string_view tool, const nlohmann::json& result);

// The whole answer message of a tools/call: a JSON-RPC error is a result
// the model reads, "MCP error ({code}): {message}"; else its "result" as above.
RenderedResult render_call_answer(std::string_view tool, const nlohmann::json& answer);

inline constexpr std::string_view kNoContentText = "(tool returned no content)";

}  // namespace orvo::mcp
