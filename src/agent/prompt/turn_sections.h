#pragma once
// The per-turn block at the very end of every iteration's system text: the
// date line, the system context, guidance for the model family, the channel
// section, the compaction checkpoint, the session's objective, the live work
// tasks, cached tool documentation and the results that arrived in the
// background. It changes from turn to turn, so it sits after the cache
// boundary, and brings its own leading line breaks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent::prompt {

struct WorkTask {
    std::string id;
    std::string text;
    std::string status;
};

struct TurnPromptContext {
    std::string provider;    // before the first "/" of the routed model reference
    std::string model;       // after it, or the whole reference without "/"
    std::string agent_name;  // empty reads as "Orvo"
    std::string objective;
    std::string checkpoint;
    std::string channel;
    std::vector<WorkTask> tasks;
    std::string background_results;  // format_background_results' lines joined with "\n"
    std::optional<std::string> timezone;
    bool orvoai_connected = false;  // true exactly on the channel "orvoai"
    // Documentation cached from earlier tool calls this run; at most
    // reference_docs_limit bytes of it are shown.
    std::string reference_docs;
};

inline constexpr std::size_t reference_docs_limit = 8000;

// What the builder reads from the machine; the first form reads it itself.
struct TurnEnvironment {
    std::int64_t now_unix = 0;
    std::optional<std::string> host;  // absent: the host-name call failed
    // Absent: the data directory could not be resolved.
    std::optional<std::filesystem::path> data_dir;
};

std::string build_turn_prompt_sections(const TurnPromptContext& ctx);
std::string build_turn_prompt_sections(const TurnPromptContext& ctx, const TurnEnvironment& env);

// The machine's host name as the system context shows it; absent when the
// call fails.
std::optional<std::string> machine_host_name();

enum class SteeringPriority { Low, Normal, Urgent };
std::string_view priority_text(SteeringPriority p);  // "low", "normal", "urgent"

struct BackgroundResult {
    std::string name;
    std::string text;
    SteeringPriority priority = SteeringPriority::Normal;
};

// "[urgent] build: tests failed", one line per entry, in order.
std::vector<std::string> format_background_results(const std::vector<BackgroundResult>& entries);

}  // namespace orvo::agent::prompt
