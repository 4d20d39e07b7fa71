#pragma once
// Compaction of the history one iteration sends to the model. Every function
// here is pure: it takes the stored messages (as the iteration loaded them)
// and returns a new list; nothing is written back, so every iteration starts
// again from the stored history.
//
//   auto s1 = time_based_micro_compact(std::move(messages), threshold, now);  // idle sessions
//   auto s2 = micro_compact_tool_results(std::move(s1.messages), threshold);  // markers
//   auto s3 = summarize_old_turns(std::move(s2.messages), threshold);         // short heads
//   auto [kept, dropped] = split_history_window(std::move(s3.messages), run_start, budget);
//   std::string digest = session_digest(dropped, objective);
//
// The token estimate of a message is (content + tool_calls + tool_results
// bytes, plus 8,000 when the content holds an inline image) / 4. Stages 1
// and 2 compare the list's estimate with the threshold before they read any
// JSON.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessions/session_store.h"

namespace orvo::agent {

// What a compaction stage gives back: always a new list.
struct CompactionResult {
    std::vector<ChatMessage> messages;
    std::uint64_t tokens_saved = 0;
};

struct HistoryWindow {
    std::vector<ChatMessage> kept;
    std::vector<ChatMessage> dropped;  // the oldest messages, in list order
};

// The call a tool result answers: the first call of the nearest assistant
// message before it. "unknown" and no input when there is none or its calls
// do not read as a JSON array.
struct ToolCallRef {
    std::string name = "unknown";
    std::string resource;  // text members of the input; empty when missing
    std::string action;
    std::optional<std::string> url;  // absent when missing or not a text
    std::optional<std::string> command;
    std::optional<std::string> path;
};

inline constexpr std::size_t read_result_head_bytes = 3500;
inline constexpr std::int64_t stale_session_gap_secs = 299;
inline constexpr std::size_t window_message_cap = 80;
inline constexpr std::size_t summary_append_limit = 4000;

// The byte size of a message (content + tool_calls + tool_results, + 8,000
// for an inline image) and its estimate (size / 4).
std::uint64_t message_size(const ChatMessage& m);
std::uint64_t message_token_estimate(const ChatMessage& m);
std::uint64_t list_token_estimate(const std::vector<ChatMessage>& messages);

// Present, not empty, and neither "[]" nor "null".
bool has_substantive_tool_results(const ChatMessage& m);

ToolCallRef find_tool_call_for_result(const std::vector<ChatMessage>& messages, std::size_t position);
bool is_rereadable_tool_result(std::string_view name, std::string_view resource, std::string_view action);
// At most 3,500 bytes, cut at a line feed after byte 1,750 when there is
// one, followed by the re-read note; shorter texts unchanged.
std::string truncate_read_result(std::string_view text);
// The "PAGE:", "STATUS:", ... lines after "[Page Visual]\n", joined by " | ".
std::optional<std::string> page_visual_summary(std::string_view text);
// "web" 0, "file" 1, "os"/"shell"/"system" 2, others 3.
int tool_kind_rank(std::string_view name);

// Stage 1: an idle session (last assistant message more than 299 s before
// `now_unix`) over the threshold: every tool result but the newest cleared
// or cut to its head.
CompactionResult time_based_micro_compact(std::vector<ChatMessage> messages, std::uint64_t threshold,
                                          std::int64_t now_unix);
// Stage 2: older tool results become one-line markers (or heads); the five
// last in priority order stay; when that saves under 1,000 tokens the list
// comes back as it was given.
CompactionResult micro_compact_tool_results(std::vector<ChatMessage> messages, std::uint64_t threshold);
// Stage 3: long user and assistant messages outside the last fifteen cut to
// "[summarized] " heads.
CompactionResult summarize_old_turns(std::vector<ChatMessage> messages, std::uint64_t threshold);

// The newest 80 messages (or fewer, within the budget); messages created at
// or after `run_start` never cause a cut, and the kept part never starts
// with a tool result.
HistoryWindow split_history_window(std::vector<ChatMessage> messages, std::int64_t run_start,
                                   std::uint64_t window_budget);

// "Active objective: …", "User requests: …" and "Tools used: …" lines.
std::string session_digest(const std::vector<ChatMessage>& messages, std::string_view objective);

// The summary after a digest: "{summary}\n\n{digest}" while the summary is
// 1 to 4,000 bytes long, else the digest alone; an empty digest changes
// nothing.
std::string fold_digest(std::string_view summary, std::string_view digest);

}  // namespace orvo::agent
