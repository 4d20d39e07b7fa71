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

#include "platform/platform_error.h"

namespace orvo::platform {

std::expected<bool, Error> wifi_enabled();
std::expected<void, Error> set_wifi_enabled(bool on);

// The first adapter's power; none when there is no adapter.
std::expected<std::optional<bool>, Error> bluetooth_powered();
std::expected<void, Error> set_bluetooth_powered(bool on);

struct BatteryState {
    bool present = false;
    double percentage = 0;
    std::string state;  // charging, discharging, empty, fully charged, pending charge, pending discharge, unknown
    std::int64_t seconds_to_empty = 0;
    std::int64_t seconds_to_full = 0;
};
// UPower's display device (the batteries taken together).
std::expected<BatteryState, Error> battery_state();

std::expected<void, Error> suspend_machine();
// Locks the session this program runs in.
std::expected<void, Error> lock_session();
// Sets a backlight device's raw level through logind (no root needed).
std::expected<void, Error> set_backlight(const std::string& device, std::uint32_t level);

// org.gnome.desktop.interface color-scheme ("prefer-dark", "default", ...).
std::expected<std::string, Error> color_scheme();
std::expected<void, Error> set_color_scheme(const std::string& scheme);

}  // namespace orvo::platform
