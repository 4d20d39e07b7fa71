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

}  // namespace orvo::test
