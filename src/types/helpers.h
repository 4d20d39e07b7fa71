#pragma once
// Small operations shared by several areas: output limits, interval texts,
// JSON payload lookups, fallback labels and error texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_reader.h"
#include "types/error.h"

namespace orvo::types {

inline constexpr std::size_t kMaxToolOutputBytes = 50000;

// Cuts `text` to at most 50000 bytes, ending on a character boundary.
void truncate_output(std::string& text);

// "30m" 1800, "1h30m" 5400, "45s" 45, "90" 5400 (a bare number is minutes).
std::uint64_t parse_duration_secs(std::string_view text);

// JSON payload lookups: the given text when present, else the member of the
// value when it is a text.
std::optional<std::string> surface_id_of(std::optional<std::string> given, const nlohmann::json& value);
std::optional<std::string> nested_surface_id_of(std::optional<std::string> given, const nlohmann::json& value);
std::optional<std::string> app_of(std::optional<std::string> given, const nlohmann::json* value);
std::optional<std::string> sender_name_of(const nlohmann::json* value);

// Whether the value is an object whose "platformData" object has "channel"
// equal to "webhook".
bool is_webhook_payload(const nlohmann::json& value);
// A parse failure passes through.
core::JsonResult<bool> is_webhook_payload(const core::JsonResult<nlohmann::json>& parsed);

// The parsed value, else {"error": <text trimmed>}.
nlohmann::json json_or_error_object(core::JsonResult<nlohmann::json> parsed, std::string_view text);

// The object a text holds when the whole text is one JSON object.
std::optional<nlohmann::json> parse_json_object_opt(const std::optional<std::string>& text);

// The sender name, else "Someone" for an empty id, else the id cut to 8
// bytes on a character boundary.
std::string sender_display_name(const std::optional<std::string>& name, std::string_view sender_id);

// The key when present, else "agent:{agent_id}:thread:{thread_id}".
std::string session_key_or_thread(const std::optional<std::string>& key, std::string_view agent_id,
                                  std::string_view thread_id);

std::string text_or_fallback(const Result<std::string>& text, std::string_view fallback);
// The text, else "(unresolved, fallback=chat-{id})".
std::string chat_fallback_label(const Result<std::string>& text, std::string_view id);
// The data directory, else ".".
std::filesystem::path data_dir_or_current(const Result<std::filesystem::path>& dir);

// The running program's path (from /proc/self/exe).
std::expected<std::filesystem::path, IoError> current_exe();
// The executable's path as text; for an "orvo-desktop" with an "orvo" beside
// it, that one's path instead.
std::expected<std::string, IoError> native_host_exe_path(const std::expected<std::filesystem::path, IoError>& exe);
std::string host_exe_or_default(const std::expected<std::string, IoError>& path);

// "{name} (failed {count}x)"
std::optional<std::string> failed_label(const std::optional<std::string>& name, std::uint64_t count);
// ASCII letters lower-cased.
std::optional<std::string> lowercase_opt(std::optional<std::string> text);
// A decimal number 0-255, an optional leading "+".
std::optional<std::uint8_t> parse_small_count(const std::optional<std::string>& text);

// "%a %Y-%m-%d %H:%M" and the UTC offset as +HH:MM (:SS when it has
// seconds), e.g. "Mon 2025-01-06 14:05 +01:00". `local` as localtime_r
// gives it (tm_gmtoff set).
std::string prompt_time_text(const std::tm& local);
std::string prompt_time_text(std::chrono::system_clock::time_point when);

// "write agent.json: {}"
std::optional<std::string> agent_json_write_error(const std::optional<IoError>& err);

// The plain token, or "decrypt refresh_token: {}" with the error's text.
template <class E>
std::expected<std::string, std::string> refresh_token_decrypt_error(const std::expected<std::string, E>& decrypted) {
    if (decrypted) return *decrypted;
    if constexpr (requires { std::string(decrypted.error()); }) {
        return std::unexpected("decrypt refresh_token: " + std::string(decrypted.error()));
    } else {
        return std::unexpected("decrypt refresh_token: " + std::string(decrypted.error().to_string()));
    }
}

// Largest sum of the two sizes first; stable.
void sort_by_total_desc(std::vector<std::tuple<std::string, std::size_t, std::size_t>>& entries);

// Byte-wise ascending by the name of the record each entry refers to
// (entry.name or entry->name); stable.
template <class T>
void sort_by_name(std::vector<T>& entries) {
    auto name = [](const T& e) -> const std::string& {
        if constexpr (requires { e->name; }) return e->name;
        else return e.name;
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const T& a, const T& b) { return name(a) < name(b); });
}

}  // namespace orvo::types
