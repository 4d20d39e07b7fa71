#include "tools/os/settings_resource.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/desktop_services.h"
#include "tools/os/setting_values.h"

namespace orvo::tools::os {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const json* given_value(const json& input) {
    auto it = input.find("value");
    return it == input.end() || it->is_null() ? nullptr : &*it;
}

ToolResult unreachable(std::string_view service, const std::string& why) {
    return tool_result_error(fmt::format("Failed to reach {}: {}", service, why));
}

std::string trimmed(std::string_view bytes) { return std::string(core::trim_unicode(core::to_utf8_lossy(bytes))); }

// `pactl` with fixed arguments: its output, or "OK" when it prints nothing.
ToolResult run_pactl(std::vector<std::string> args, const core::CancellationToken& cancel) {
    core::ProcessOptions opts;
    opts.program = "pactl";
    opts.args = std::move(args);
    auto env = core::allowlisted_environment();
    for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (const char* v = std::getenv(name)) env[name] = v;
    }
    opts.env = std::move(env);
    opts.timeout = std::chrono::seconds(30);
    opts.cancel = cancel;
    auto r = core::run_process(opts);
    if (!r) return tool_result_error(fmt::format("Command 'pactl' failed: {}", r.error().message()));
    if (r->timed_out) return tool_result_error("Command 'pactl' failed: no answer within 30 s");
    const std::string out = trimmed(r->stdout_text);
    const std::string err = trimmed(r->stderr_text);
    if (!r->exited_ok()) return tool_result_error(out + (err.empty() ? "" : "\n" + err));
    return tool_result_ok(out.empty() ? "OK" : out);
}

ToolResult volume_get(const core::CancellationToken& cancel) {
    auto r = run_pactl({"get-sink-volume", "@DEFAULT_SINK@"}, cancel);
    if (r.is_error) return r;
    static const std::regex percent(R"((\d+)%)");
    std::smatch m;
    if (!std::regex_search(r.content, m, percent)) return tool_result_error("Unexpected volume: " + r.content);
    return tool_result_ok(m[1].str());
}

struct Backlight {
    std::string device;
    long level = 0;
    long max = 0;
};

std::optional<long> read_number(const fs::path& file) {
    std::ifstream in(file);
    long n = 0;
    if (!(in >> n)) return std::nullopt;
    return n;
}

std::optional<Backlight> first_backlight(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> devices;
    for (const auto& e : fs::directory_iterator(root, ec)) devices.push_back(e.path());
    std::sort(devices.begin(), devices.end());
    for (const auto& d : devices) {
        auto level = read_number(d / "brightness");
        auto max = read_number(d / "max_brightness");
        if (level && max && *max > 0) return Backlight{d.filename().string(), *level, *max};
    }
    return std::nullopt;
}

std::string on_off(bool on) { return on ? "On" : "Off"; }

ToolResult wifi(bool toggle) {
    auto on = platform::wifi_enabled();
    if (!on) return unreachable("NetworkManager", on.error().message());
    if (toggle) {
        if (auto r = platform::set_wifi_enabled(!*on); !r) return unreachable("NetworkManager", r.error().message());
        on = platform::wifi_enabled();
        if (!on) return unreachable("NetworkManager", on.error().message());
    }
    return tool_result_ok("Wi-Fi: " + on_off(*on));
}

ToolResult bluetooth(bool toggle) {
    auto before = platform::bluetooth_powered();
    if (!before) return unreachable("BlueZ", before.error().message());
    if (!*before) return tool_result_error("No Bluetooth adapter");
    if (!toggle) return tool_result_ok("Bluetooth: " + on_off(**before));
    if (auto r = platform::set_bluetooth_powered(!**before); !r) return unreachable("BlueZ", r.error().message());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto after = platform::bluetooth_powered();
    if (!after) return unreachable("BlueZ", after.error().message());
    if (!*after) return tool_result_error("No Bluetooth adapter");
    if (**after == **before)
        return tool_result_error(fmt::format("Bluetooth: {} (the adapter did not change its power)", on_off(**after)));
    return tool_result_ok("Bluetooth: " + on_off(**after));
}

ToolResult darkmode(bool toggle) {
    auto scheme = platform::color_scheme();
    if (!scheme) return unreachable("GSettings", scheme.error().message());
    bool dark = *scheme == "prefer-dark";
    if (toggle) {
        dark = !dark;
        if (auto r = platform::set_color_scheme(dark ? "prefer-dark" : "default"); !r)
            return unreachable("GSettings", r.error().message());
    }
    return tool_result_ok(dark ? "Dark mode: ON" : "Dark mode: OFF");
}

std::string clock_text(std::int64_t seconds) {
    return fmt::format("{}:{:02}", seconds / 3600, (seconds % 3600) / 60);
}

ToolResult battery() {
    auto b = platform::battery_state();
    if (!b) return unreachable("UPower", b.error().message());
    if (!b->present) return tool_result_ok("No battery");
    std::string detail = b->state;
    if (b->state == "discharging" && b->seconds_to_empty > 0)
        detail += ", " + clock_text(b->seconds_to_empty) + " remaining";
    else if (b->state == "charging" && b->seconds_to_full > 0)
        detail += ", " + clock_text(b->seconds_to_full) + " until full";
    return tool_result_ok(fmt::format("Battery: {}% ({})", std::lround(b->percentage), detail));
}

std::string first_line_value(const fs::path& file, std::string_view key, char sep) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key)) continue;
        auto at = line.find(sep);
        if (at == std::string::npos) continue;
        std::string v(core::trim_unicode(std::string_view(line).substr(at + 1)));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

ToolResult system_info() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    struct sysinfo si {};
    ::sysinfo(&si);
    const double gib = static_cast<double>(si.totalram) * si.mem_unit / 1073741824.0;
    const long up = si.uptime;
    std::string uptime = up >= 86400 ? fmt::format("{} days, ", up / 86400) : "";
    uptime += clock_text(up % 86400);
    std::string os_name = first_line_value("/etc/os-release", "PRETTY_NAME=", '=');
    std::string cpu = first_line_value("/proc/cpuinfo", "model name", ':');
    return tool_result_ok(fmt::format("Hostname: {}\nOS: {}\nCPU: {}\nMemory: {} GB\nUptime: {}", host,
                                      os_name.empty() ? "Linux" : os_name, cpu.empty() ? "unknown" : cpu,
                                      std::lround(gib), uptime));
}

}  // namespace

ToolResult run_setting(const json& input, const SettingsPlaces& places, const core::CancellationToken& cancel) {
    const std::string setting = input.contains("action") && input["action"].is_string() ? input["action"].get<std::string>() : "";
    const json* value = given_value(input);
    if (setting == "volume") {
        if (!value) return volume_get(cancel);
        return run_pactl({"set-sink-volume", "@DEFAULT_SINK@", fmt::format("{}%", level_value(*value))}, cancel);
    }
    if (setting == "mute") {
        const bool mute = !value || switch_value(*value);
        return run_pactl({"set-sink-mute", "@DEFAULT_SINK@", mute ? "1" : "0"}, cancel);
    }
    if (setting == "brightness") {
        auto light = first_backlight(places.backlight_root);
        if (!value) {
            if (!light) return tool_result_error("Failed to get brightness: no backlight device");
            return tool_result_ok(fmt::format("{}%", std::lround(100.0 * light->level / light->max)));
        }
        if (!light) return tool_result_error("Failed to set brightness: no backlight device");
        const int level = level_value(*value);
        const auto raw = static_cast<std::uint32_t>(std::lround(level * light->max / 100.0));
        if (auto r = platform::set_backlight(light->device, raw); !r)
            return tool_result_error("Failed to set brightness: " + r.error().message());
        return tool_result_ok(fmt::format("Brightness set to {}%", level));
    }
    if (setting == "wifi") return wifi(value != nullptr);
    if (setting == "bluetooth") return bluetooth(value != nullptr);
    if (setting == "darkmode") return darkmode(value != nullptr);
    if (setting == "battery") return battery();
    if (setting == "info") return system_info();
    if (setting == "sleep" || setting == "lock") {
        auto r = setting == "sleep" ? platform::suspend_machine() : platform::lock_session();
        if (!r) return unreachable("logind", r.error().message());
        return tool_result_ok("OK");
    }
    return tool_result_error(fmt::format(
        "Unknown setting '{}'. Use: volume, brightness, wifi, bluetooth, battery, darkmode, sleep, lock, info, mute "
        "(value: true|false)",
        setting));
}

}  // namespace orvo::tools::os
