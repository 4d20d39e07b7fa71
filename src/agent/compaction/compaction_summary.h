#pragma once
// The model-written checkpoint of a session's conversation that replaces the
// conversation when the interface asks for a compaction.
//
//   auto summary = summarize_for_compaction(*provider, messages, previous, objective);
//   if (!summary) publish("LLM error: " + summary.error());
//
// The transcript has one line per stored message ("[role]: content", tool
// calls and tool results on lines of their own). A stored summary message
// ("**Conversation Summary**" ...) is an earlier checkpoint: it is handed to
// the model as a snapshot to fold in, not as part of the transcript.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessions/session_store.h"
#include "ai/provider.h"

namespace orvo::agent {

// The heading of a stored summary message.
inline constexpr std::string_view compaction_summary_heading = "**Conversation Summary**";
// A tool result longer than this many bytes is cut in the transcript.
inline constexpr std::size_t compaction_tool_result_cut = 500;
// The transcript handed to the model is at most this many bytes.
inline constexpr std::size_t compaction_transcript_cap = 80000;
// The model's output limit.
inline constexpr std::int32_t compaction_max_tokens = 8192;
// A checkpoint call that has not ended by then is given up.
inline constexpr std::chrono::milliseconds compaction_time_limit{120'000};
// The error when the model wrote nothing.
inline constexpr std::string_view compaction_empty_error = "compaction: empty response from provider";

// Why no summary came back.
struct CompactionError {
    enum class Kind : std::uint8_t {
        Stream,    // the call could not be made or its stream failed
        TimedOut,  // no answer within the call's limit
        Empty,     // the model answered with no text
    };
    Kind kind = Kind::Stream;
    std::string message;

    bool is(Kind k) const { return kind == k; }
    const std::string& to_string() const { return message; }
};

// The model (empty: the provider's default) and the time limit of one call.
struct CompactionCall {
    std::string model;
    std::chrono::milliseconds limit = compaction_time_limit;
};

struct CompactionTranscript {
    std::vector<std::string> snapshots;  // earlier summaries, oldest first
    std::string transcript;              // already cut to the cap
};

// The snapshots (the previous summary when not empty, then every stored
// summary message) and the transcript of the other messages.
CompactionTranscript build_compaction_transcript(const std::vector<ChatMessage>& messages,
                                                 std::string_view previous_summary);

// The one user message: "## Previous Summary Snapshot" (when there are
// snapshots), "## Active Objective" (when one is given), then always
// "## Conversation Transcript to Summarize".
std::string compaction_user_text(const CompactionTranscript& input, std::string_view objective);

// The compaction-engine instruction (the request's system prompt).
std::string_view compaction_system_prompt();

// The request: the one user message, no tools, the given model (empty: the
// provider's default), 8192 output tokens, temperature 0, thinking off.
ai::ChatRequest compaction_request(const std::vector<ChatMessage>& messages, std::string_view previous_summary,
                                   std::string_view objective, std::string_view model = {});

// Asks the provider for the checkpoint and gives the model's text as it came
// (without the heading). Errors: "compaction stream: {}" when the stream
// cannot be opened, "compaction: empty response from provider" when no text
// arrived, "compaction: no answer within 120 s" at the time limit (the
// request is cancelled; text gathered so far is not used). An error event
// ends the reading; the text before it counts. This is the one summariser:
// the background checkpoint and both requests of the interface use it.
std::expected<std::string, CompactionError> summarize_for_compaction(ai::Provider& provider,
                                                                     const std::vector<ChatMessage>& messages,
                                                                     std::string_view previous_summary,
                                                                     std::string_view objective,
                                                                     const CompactionCall& call = {});

}  // namespace orvo::agent
