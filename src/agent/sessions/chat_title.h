#pragma once
// A chat's automatic title, written by a model from the start of the
// conversation:
//
//   auto text = title_conversation_text(recent, 4);
//   if (auto title = generate_chat_title(*provider, text, model)) store(*title);
//
// The conversation text has one line per message ("role: content", the
// content cut to 200 characters) and is cut to 300 bytes. A title is 1 to
// 100 bytes with no white space at either end.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessions/session_store.h"
#include "ai/provider.h"

namespace orvo::agent {

inline constexpr std::chrono::milliseconds chat_title_time_limit{60'000};
inline constexpr std::size_t max_title_bytes = 100;
inline constexpr std::string_view chat_title_instruction =
    "Generate a 3-7 word title for this conversation. Output ONLY the title, no quotes, no punctuation at the end.";

// The lines of the first `take` messages, joined by "\n", cut to 300 bytes.
std::string title_conversation_text(const std::vector<ChatMessage>& messages, std::size_t take);

// One user message, no tools, 30 output tokens, temperature 0.3.
ai::ChatRequest chat_title_request(std::string_view conversation, std::string model);

// The model's answer trimmed; none when the call fails, ends at the limit,
// or the trimmed answer is empty or longer than 100 bytes. An error item in
// the stream ends the reading; the text before it counts.
std::optional<std::string> generate_chat_title(ai::Provider& provider, std::string_view conversation, std::string model,
                                               std::chrono::milliseconds limit = chat_title_time_limit);

}  // namespace orvo::agent
