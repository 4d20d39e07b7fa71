#pragma once
// The result of one tool call as the run keeps it, and what the tool pass
// does to result texts before the model reads them: the bounds of failed
// and large results (a large success is kept in a private spill file), the
// stored tool message and the fingerprints of calls and results.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.h"
#include "core/json_value.h"

namespace orvo::agent {

struct ToolOutcome {
    ai::ToolCall call;
    std::string content;
    std::optional<std::string> image_url;
    core::OptionalJson payload;
    std::optional<std::uint16_t> status;
    bool is_error = false;
    bool terminal = false;  // the run ends after this batch
    bool executed = false;  // the tool ran (a refused call never does)
};

// A refusal of the gates: the text, the error flag, nothing else.
ToolOutcome refused_outcome(const ai::ToolCall& call, std::string text);

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a64(std::string_view bytes);
// The hash of a call's input as compact JSON (members in key order).
std::uint64_t input_hash(const nlohmann::json& input);

// The answer to a call whose arguments were not valid JSON: names the
// parse error; the call is never run.
std::string invalid_arguments_text(const ai::ToolCall& call);

inline constexpr std::size_t max_failed_result_bytes = 10'000;
inline constexpr std::size_t failed_result_keep_bytes = 5'000;
inline constexpr std::size_t max_inline_result_bytes = 30'000;
inline constexpr std::size_t spill_preview_bytes = 4'000;
inline constexpr auto spill_max_age = std::chrono::hours(24 * 7);

// A failed result of more than 10,000 bytes keeps its first and last
// 5,000 bytes (on character boundaries) around "[N characters truncated]".
void bound_failed_result(std::string& content);

// <data dir>/tmp/tool-results.
std::filesystem::path spill_dir(const std::filesystem::path& data_dir);

// Writes `content` to a new file in the spill folder (the folder 0700 and
// owned by this user, the file created exclusively 0600, no link followed;
// files older than seven days are removed first). Gives the file's path or
// the error text.
std::expected<std::filesystem::path, std::string> spill_tool_result(const std::filesystem::path& data_dir,
                                                                    std::string_view content);

// A successful result of 30,001 bytes or more: spilled, `content` replaced
// by its 4,000-byte preview and a note naming the file, or, when the file
// could not be written, saying that only the preview is left.
void bound_large_result(std::string& content, const std::filesystem::path& data_dir);

// The stored form of one tool result: a one-element array holding
// {"content", "image_url"?, "is_error"? (only true), "payload"?,
// "tool_call_id"} in that (alphabetical) order.
std::string tool_message_json(const ToolOutcome& outcome);

}  // namespace orvo::agent
