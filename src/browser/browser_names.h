#pragma once
// The short names of browsers ("chrome", "brave", ...) and their labels
// ("Google Chrome", "Brave Browser", ...). One naming serves the relay,
// which names the browser that started it from its process name, and the
// default-browser detection, which names the desktop's default browser from
// its desktop file: both give the same short name for the same browser, so
// the bridge's preference for the default browser matches the name a
// relay's hello reports.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::browser {

// Lower-cased and trimmed `program` (a process name, a desktop file id with
// ".desktop" removed), then the first of "brave", "chrome", "firefox",
// "safari", "edge", "arc" it contains; without one the lower-cased text
// itself ("chromium"), and "unknown" for an empty one.
std::string browser_name_of(std::string_view program);

// The short name in the output of `xdg-settings get default-web-browser`
// (a desktop file id such as "google-chrome.desktop"): its first line
// without ".desktop"; "unknown" when empty.
std::string default_browser_from_xdg(std::string_view output);

// The label a short name stands for: "chrome" "Google Chrome", "chromium"
// "Chromium", "brave" "Brave Browser", "edge" "Microsoft Edge", "firefox"
// "Firefox"; none for another name.
std::optional<std::string_view> browser_label(std::string_view name);

}  // namespace orvo::browser
