#pragma once
// Keyboard and pointer input that reads like a person's: named keys, a
// random pause between bounds, and the text helpers of page reading.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "tools/web_tool/browser_executor.h"

namespace orvo::browser {

// Sends one input command and waits for its answer ("" on success, else
// the failure's description).
using InputSender = std::function<std::expected<void, std::string>(std::string_view method, const nlohmann::json&)>;

// A uniformly random number in [0, 1).
double unit_random();

// Sleeps a uniformly random whole number of milliseconds in [lower, upper).
void human_pause(double lower_ms, double upper_ms);

// Presses a named key (Enter, Tab, Escape, Backspace, the four arrows, each
// also in lower case): keyDown, then keyUp. Enter and Tab carry their text.
std::expected<void, BrowserError> press_key(const InputSender& send, std::string_view key);

// The page text that the read expression gave: it must be a JSON string.
std::expected<std::string, BrowserError> decode_page_text(const core::OptionalJson& value);

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace orvo::browser
