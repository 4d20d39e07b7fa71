#pragma once
// Other programs' interface elements as the accessibility bus (AT-SPI)
// shows them. Every call runs on one accessibility thread of its own (the
// AT-SPI library keeps process-wide state) and is given up after its time
// limit; a call still running then finishes there unseen.
//
//   auto text = platform::scan_front_window("gedit", 500, std::chrono::seconds(20));
//   // "APP||gedit\nWINDOWS||1\nAXButton||OK||100,200,80,24\n..."
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace orvo::platform {

// The elements of the front window of `app` (the application's AT-SPI name
// or its process name, exactly, else ignoring ASCII case; "" for the
// application whose window is active): a line "APP||<name>", a line
// "WINDOWS||<count>", then one line "role||label||x,y,w,h" per showing
// element in tree order, depth first, stopping after `limit` + 1 of them.
// Roles carry the AX names (AXButton, AXTextField, AXMenuItem, ...); the
// label is the name, else the description, else the text; line breaks in it
// become spaces. Fails when the bus cannot be reached, no application
// matches, or the limit passes.
std::expected<std::string, std::string> scan_front_window(const std::string& app, std::size_t limit,
                                                          std::chrono::milliseconds time_limit);

}  // namespace orvo::platform
