#pragma once
// Compaction of the history one iteration sends to the model. Every function
// here is pure: it takes the stored messages (as the iteration loaded them)
// and returns a new list; nothing is written back, so every iteration starts
// again from the stored history.
//
//   auto s1 = time_based_micro_compact(std::move(messages), threshold, now, rules);  // idle sessions
//   auto s2 = micro_compact_tool_results(std::move(s1.messages), threshold, rules);  // markers
//   auto s3 = summarize_old_turns(std::move(s2.messages), threshold);         // short heads
//   auto [kept, dropped] = split_history_window(std::move(s3.messages), run_start, budget);
//   std::string digest = session_digest(dropped, objective);
//
// The token estimate of a message is (content + tool_calls + tool_results
// bytes, plus 8,000 when the content holds an inline image) / 4. Stages 1
// and 2 compare the list's estimate with the threshold before they read any
// JSON.
//
// What a stored result becomes is its tool's rule (tools/call_rules.h: its
// rank, whether it can be read again, its marker), asked of the tool the
// stored call names, a former name included.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessions/session_store.h"
#include "tools/call_rules.h"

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
using ToolCallRef = tools::StoredCall;

// The rules of the tool a stored call names (stored_call_rules_of over the
// run's registry); none or empty: the base rules, as for an unknown tool.
using StoredCallRules = std::function<std::shared_ptr<const tools::CallRules>(std::string_view name)>;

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
// At most 3,500 bytes, cut at a line feed after byte 1,750 when there is
// one, followed by the re-read note; shorter texts unchanged.
std::string truncate_read_result(std::string_view text);

// Stage 1: an idle session (last assistant message more than 299 s before
// `now_unix`) over the threshold: every tool result but the newest cleared,
// or cut to its head when its tool can read it again.
CompactionResult time_based_micro_compact(std::vector<ChatMessage> messages, std::uint64_t threshold,
                                          std::int64_t now_unix, const StoredCallRules& rules = {});
// Stage 2: older tool results become one-line markers (the tool's own, else
// "[name:resource] N lines"), or heads when their tool can read them again;
// the five last in the order of their tools' ranks stay; when that saves
// under 1,000 tokens the list comes back as it was given.
CompactionResult micro_compact_tool_results(std::vector<ChatMessage> messages, std::uint64_t threshold,
                                            const StoredCallRules& rules = {});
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
