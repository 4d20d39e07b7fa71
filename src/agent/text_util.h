#pragma once
// Small text helpers of the run loop: byte cuts at character boundaries,
// the system-reminder wrapper and the fork-command test (white space, trims
// and lower-casing are in core/text.h).
#include <string>
#include <string_view>

namespace orvo::agent {

// The first `max_bytes` bytes of `text`, cut back to a character boundary.
std::string cut_bytes(std::string_view text, std::size_t max_bytes);

// "<system-reminder>\n" + trimmed text + the automated-reminder trailer.
std::string wrap_system_reminder(std::string_view text);

// True when the trimmed, lower-cased message begins with "/research",
// "/analyze", "/deep-dive" or "/investigate" (a plain prefix test).
bool is_fork_command(std::string_view message);

}  // namespace orvo::agent
