#pragma once
// The os tool's settings resource: the call's action names the setting
// (volume, brightness, wifi, bluetooth, battery, darkmode, sleep, lock,
// info, mute); a `value` sets or toggles it. Sound goes through `pactl` on
// the default sink, the backlight is read under /sys/class/backlight and
// set through logind, the switches through NetworkManager, BlueZ and
// GSettings, the battery through UPower.
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "tools/tool.h"

namespace orvo::tools::os {

struct SettingsPlaces {
    std::filesystem::path backlight_root = "/sys/class/backlight";
};

ToolResult run_setting(const nlohmann::json& input, const SettingsPlaces& places,
                       const core::CancellationToken& cancel);

}  // namespace orvo::tools::os
