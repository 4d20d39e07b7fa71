#pragma once
// Oversized user messages: saved whole to a private file under the data
// directory, summarised on a cheap model, and replaced in the session by a
// note that says where the file is, with the summary.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider.h"

namespace orvo::agent {

// A message longer than this many bytes is a large input.
inline constexpr std::size_t large_input_threshold = 24'000;
// Bytes of the input the summariser sees, and the summary's output limit.
inline constexpr std::size_t large_input_summary_input = 100'000;
inline constexpr std::int32_t large_input_summary_tokens = 1'500;

struct LargeInputReplacement {
    std::string content;   // the note that replaces the message
    std::string metadata;  // compact JSON: {"large_input": {...}}
    std::string file_path;
};

// Writes `text` to <data_dir>/files/large_inputs/<id>.txt: the folders are
// made private (0700), the file is created new with mode 0600 and never
// through a symbolic link. The path, or "create dir {}: {}" / "write {}: {}".
std::expected<std::string, std::string> save_large_input(const std::filesystem::path& data_dir, std::string_view text,
                                                         std::string_view id);

// "email", "legal", "code" or "prose", from the first 4,000 bytes.
std::string detect_content_kind(std::string_view text);

// The summary instruction for a kind.
std::string_view summary_instruction(std::string_view kind);

// The longest a summary may take; a provider that has not finished by then
// is cancelled and the caller falls back to the statistics.
inline constexpr std::chrono::milliseconds large_input_summary_time_limit{120'000};

// One streaming request for a summary of the first 100,000 bytes; the
// summary, or "summarize stream: {}" / "summarize: empty response from
// provider" / "summarize: no answer within {} s".
std::expected<std::string, std::string> summarize_large_input(
    ai::Provider& provider, const std::string& model, std::string_view text, std::string_view kind,
    std::chrono::milliseconds time_limit = large_input_summary_time_limit);

// "Document statistics: ..." with a 500-character preview.
std::string fallback_summary(std::string_view text);

LargeInputReplacement large_input_placeholder(std::size_t length, const std::string& summary,
                                              const std::string& path, const std::string& kind);

}  // namespace orvo::agent
