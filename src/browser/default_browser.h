#pragma once
// The desktop's default web browser, found once in the background at
// start-up: the bridge then prefers the extension connection of that
// browser. Its name is the short name a relay reports for the same browser
// (browser_names.h).
#include <memory>
#include <string>
#include <string_view>

namespace orvo::browser {

class ExtensionBridge;

// Runs xdg-settings (at most 2 s); "unknown" when it cannot tell.
std::string detect_default_browser();

// Detects the default browser on the process runtime and hands a known one
// to the bridge as its preference.
void start_default_browser_detection(std::weak_ptr<ExtensionBridge> bridge);

}  // namespace orvo::browser
