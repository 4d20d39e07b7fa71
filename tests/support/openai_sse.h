#pragma once
// Streamed chat-completion answers of an OpenAI-compatible service, as a
// fake vendor sends them: each chunk one "data:" event.
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::test {

inline std::string sse(const nlohmann::json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// The last chunk of an answer, with its finish reason.
inline std::string sse_finish(const char* reason) {
    return sse({{"choices", nlohmann::json::array(
                                {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", reason}}})}});
}

// A whole answer of one text, ended with "stop" and "[DONE]".
inline std::string sse_text_answer(const std::string& text) {
    return sse({{"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}) +
           sse_finish("stop") + "data: [DONE]\n\n";
}

// One function call of a streamed answer's "tool_calls".
inline nlohmann::json sse_tool_call(int index, const std::string& id, const std::string& tool,
                                    const nlohmann::json& args) {
    return {{"index", index},
            {"id", id},
            {"type", "function"},
            {"function", {{"name", tool}, {"arguments", args.dump()}}}};
}

// A whole answer of tool calls, ended with "tool_calls" and "[DONE]".
inline std::string sse_tool_calls_answer(const nlohmann::json& calls) {
    return sse({{"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"tool_calls", calls}}}}})}}) +
           sse_finish("tool_calls") + "data: [DONE]\n\n";
}

}  // namespace orvo::test
