#pragma once
// The saved geometry of the shell's windows: window-state.json in the data
// directory, one entry per window label.
//
//   {"main":{"x":120.0,"y":80.0,"width":1280.0,"height":860.0}}
//
// The reader is strict: every entry needs all four members as numbers
// (other members are ignored, a repeated member spoils the file); a file
// holding one bare state is the main window's. Anything else reads as no
// states at all. Every call reads the file afresh; writes replace it whole
// (a temporary file renamed over it), so a crash never leaves half a file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::app {

struct WindowState {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr double kMinSavedWidth = 400;
inline constexpr double kMinSavedHeight = 300;

// <data directory>/window-state.json, or ./window-state.json when the data
// directory cannot be resolved.
std::filesystem::path window_state_path();

WindowStates parse_window_states(std::string_view text);
// Compact, members x, y, width, height; whole numbers keep a ".0".
std::string serialize_window_states(const WindowStates& states);
// One window's geometry in the same form.
std::string serialize_window_state(const WindowState& state);

WindowStates load_window_states(const std::filesystem::path& file);
// The entry for `label`, unless it is smaller than 400 x 300.
std::optional<WindowState> saved_window_state(const std::filesystem::path& file, std::string_view label);

// Records `state` under `label`, keeping the other entries. A state smaller
// than 400 x 300 is not recorded. Without a position (a display server that
// does not tell it) the entry keeps the position it had. False when nothing
// was written.
bool save_window_state(const std::filesystem::path& file, std::string_view label, double width, double height,
                       std::optional<std::pair<double, double>> position);

}  // namespace orvo::app
