#pragma once
// The desktop's own services for the system settings: NetworkManager's
// Wi-Fi switch, BlueZ's adapter power, UPower's battery, logind's suspend,
// lock and backlight (system bus), and GNOME's colour scheme (GSettings).
// Errors are the service's own description; none of these starts a bus.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform {

std::expected<bool, std::string> wifi_enabled();
std::expected<void, std::string> set_wifi_enabled(bool on);

// The first adapter's power; none when there is no adapter.
std::expected<std::optional<bool>, std::string> bluetooth_powered();
std::expected<void, std::string> set_bluetooth_powered(bool on);

struct BatteryState {
    bool present = false;
    double percentage = 0;
    std::string state;  // charging, discharging, empty, fully charged, pending charge, pending discharge, unknown
    std::int64_t seconds_to_empty = 0;
    std::int64_t seconds_to_full = 0;
};
// UPower's display device (the batteries taken together).
std::expected<BatteryState, std::string> battery_state();

std::expected<void, std::string> suspend_machine();
// Locks the session this program runs in.
std::expected<void, std::string> lock_session();
// Sets a backlight device's raw level through logind (no root needed).
std::expected<void, std::string> set_backlight(const std::string& device, std::uint32_t level);

// org.gnome.desktop.interface color-scheme ("prefer-dark", "default", ...).
std::expected<std::string, std::string> color_scheme();
std::expected<void, std::string> set_color_scheme(const std::string& scheme);

}  // namespace orvo::platform
