#pragma once
// The stage-0 memory-write guard and the text tests it is built from. The
// pattern tables are compiled once per process and shared read-only; every
// function here is pure and may run on any thread.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::agent::memory {

// The name of the first rule that turns the pair away: "secret",
// "injection", "bare-number", "time-fragment", "path", "key-blocklist",
// "echo" or "too-thin" (the last one only when the fact is not explicit);
// none when the pair may be written.
std::optional<std::string_view> check_memory_write(std::string_view key, std::string_view value, bool is_explicit);

// The name of the first credential pattern found in the text ("AWS Access
// Key", ..., "Password"), else "high-entropy token" for a long mixed token,
// else none.
std::optional<std::string_view> detect_secret(std::string_view text);

// Some prompt-injection phrase occurs in the text.
bool contains_injection_phrase(std::string_view text);
// The whole text is a clock time or range, a month and day, or a date.
bool is_time_phrase(std::string_view text);

// Lower-cased, every character that is not a letter or digit made a space,
// the words joined by single spaces.
std::string echo_word_form(std::string_view text);
// Bits per character over the text's characters (0 for the empty text).
double shannon_entropy(std::string_view text);

}  // namespace orvo::agent::memory
