#pragma once
// How the worker reads the trigger half of a binding row: the heartbeat
// text "interval[|HH:MM-HH:MM]", the sources of an event binding, the watch
// and folder settings (strict objects: a repeated key is refused), the words
// of a watch command with the agent's inputs put in, and the folder a
// folder binding may watch.
//
//   auto hb = agent::worker::parse_heartbeat_config("5m|09:00-17:00");
//   if (hb && heartbeat_window_open(*hb, minute_of_day_secs)) ...
//   auto argv = watch_command_words("--account {{acct}}", inputs);  // one value, one word
//
// Every failure is a text for the worker's skip warning.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qapp/agent/agent_records.h"

namespace orvo::agent::worker {

// A daily window in minutes after local midnight; the end minute itself is
// outside. A start after the end wraps past midnight; equal bounds never open.
struct HeartbeatWindow {
    int start_minute = 0;
    int end_minute = 0;
    bool operator==(const HeartbeatWindow&) const = default;
};

struct HeartbeatSpec {
    std::uint64_t interval_secs = 0;
    std::optional<HeartbeatWindow> window;
    bool operator==(const HeartbeatSpec&) const = default;
};

// "5m", "5m|09:00-17:00"; every piece is trimmed. A window that does not
// read means no window; a zero interval is refused.
std::expected<HeartbeatSpec, std::string> parse_heartbeat_config(std::string_view text);

// Whether a tick at `secs_of_day` (seconds after local midnight, 0..86399)
// runs: always without a window.
bool heartbeat_window_open(const HeartbeatSpec& spec, std::int64_t secs_of_day);

// The sources of an event binding: split on ",", trimmed, empty ones and
// repeats dropped, in first-seen order (" a , ,b, a" gives a, b).
std::vector<std::string> event_binding_sources(std::string_view config);

// The watch and folder settings of a row (qapp::agent::trigger_row_fields
// wrote them); the reader's text on failure.
std::expected<qapp::agent::WatchTrigger, std::string> read_watch_config(std::string_view text);
std::expected<qapp::agent::FolderTrigger, std::string> read_folder_config(std::string_view text);

// Why a trigger's text could not take the agent's inputs: it does not split
// into words (unbalanced quotes), or a "{{name}}" has no value; `detail`
// names the word or text.
struct InputFillError {
    enum class Kind { unsplittable, unresolved };
    Kind kind = Kind::unresolved;
    std::string detail;
};

// The worker's skip warnings for a text left with placeholders.
inline constexpr std::string_view kUnresolvedWatchCommand =
    "watch command has unresolved {input} placeholders — set the agent's inputs; skipping this binding";
inline constexpr std::string_view kUnresolvedFolderPath =
    "folder path has unresolved {input} placeholders — set the agent's inputs; skipping this binding";

// The command's words by shell quoting, then "{{name}}" replaced inside each
// word by the input of that name (a text as it is, any other value as
// compact JSON), so that a value never splits into or joins words.
std::expected<std::vector<std::string>, InputFillError> watch_command_words(std::string_view command,
                                                                             const nlohmann::json& inputs);

// A folder binding's path with every "{{name}}" replaced by the input of
// that name, as watch_command_words fills one word; resolve_watch_folder
// then decides whether it may be watched.
std::expected<std::string, InputFillError> fill_folder_path(std::string_view path, const nlohmann::json& inputs);

// The folder a folder binding watches: "~" and "~/" put under `home`; it
// must then be absolute and lie inside `home` (links resolved) and in no
// hidden folder of it.
std::expected<std::filesystem::path, std::string> resolve_watch_folder(std::string_view path,
                                                                       const std::filesystem::path& home);

}  // namespace orvo::agent::worker
