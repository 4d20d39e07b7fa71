// The settings resource: sound through a stub `pactl`, the backlight from a
// folder laid out like /sys/class/backlight, dark mode on GSettings' memory
// backend, and the switches, battery, suspend and lock against fakes of
// NetworkManager, BlueZ, UPower and logind on a private system bus.
#include "tools/os/settings_resource.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/env.h"
#include "support/env_guard.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

// Passes a cancellation token that nobody cancels. When places is left out the tool gets a default
// SettingsPlaces, so the brightness tests hand in a folder of their own and do not depend on the
// machine's screen.
ToolResult setting(const json& input, const SettingsPlaces& places = {}) {
    return run_setting(input, places, core::CancellationToken::none());
}

// Expects one JSON value on each line. A file that cannot be opened gives an empty list, because
// getline fails at once; a blank or broken line makes json::parse throw, which fails the test.
std::vector<json> read_records(const std::filesystem::path& file) {
    std::vector<json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

TEST(Settings, UnknownSettingAndTheBacklightFolder) {
    auto r = setting({{"action", "contrast"}});
    EXPECT_EQ(r.content,
              "Unknown setting 'contrast'. Use: volume, brightness, wifi, bluetooth, battery, darkmode, sleep, lock, "
              "info, mute (value: true|false)");
    EXPECT_TRUE(r.is_error);
    test::TempDir sys;
    // The folder does not exist yet, so the first two calls must find no device, for reading and
    // for setting alike. The files are written below under this same path, so the third call also
    // shows that the folder is looked at anew each time: 150 of 200 is 75%.
    const SettingsPlaces none{sys.path() / "backlight"};
    r = setting({{"action", "brightness"}}, none);
    EXPECT_EQ(r.content, "Failed to get brightness: no backlight device");
    EXPECT_TRUE(r.is_error);
    r = setting({{"action", "brightness"}, {"value", 30}}, none);
    EXPECT_EQ(r.content, "Failed to set brightness: no backlight device");
    sys.write("backlight/intel_backlight/brightness", "150\n");
    sys.write("backlight/intel_backlight/max_brightness", "200\n");
    r = setting({{"action", "brightness"}}, none);
    EXPECT_EQ(r.content, "75%");
    EXPECT_FALSE(r.is_error);
}

TEST(Settings, InfoFromTheMachineItself) {
    // The stray value must not turn info into an error.
    auto r = setting({{"action", "info"}, {"value", "x"}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(r.content.starts_with("Hostname: ")) << r.content;
    // Each label is searched for with the newline before it, so it has to start a line of its own.
    // Hostname comes first and is checked with starts_with instead.
    for (const char* line : {"\nOS: ", "\nCPU: ", "\nMemory: ", "\nUptime: "})
        EXPECT_NE(r.content.find(line), std::string::npos) << r.content;
    EXPECT_EQ(r.content.find('\r'), std::string::npos);
}

TEST(Settings, SoundThroughPactl) {
    test::TempDir bin;
    const auto log = bin.path() / "pactl.log";
    // The stub appends its arguments to the log as one line and prints a volume only for
    // get-sink-volume. For other commands it prints nothing and ends with code 0, which the tool
    // has to take as success.
    const auto stub = bin.write("pactl",
                                "#!/bin/sh\necho \"$*\" >> '" + log.string() +
                                    "'\n"
                                    "case \"$1\" in get-sink-volume) echo 'Volume: front-left: 26214 /  40% / -23.87 "
                                    "dB,   front-right: 26214 /  40% / -23.87 dB';; esac\n");
    ::chmod(stub.c_str(), 0755);
    test::EnvGuard env;
    // The stub's folder goes first so that it is found before a real pactl; the rest of PATH stays
    // so that other programs can still be found.
    env.set("PATH", bin.path().string() + ":" + core::env::get("PATH").value_or("/usr/bin:/bin"));
    struct Case {
        json input;
        std::string content;
        std::string ran;
    };
    // Values are brought into 0 to 100 before pactl runs: 150 becomes 100% and -5 becomes 0%.
    // Numbers and booleans may also come as strings, and mute without a value means mute on.
    // Reading the volume gives the bare number, \"40\", taken from the percentage in the stub's
    // line.
    const Case cases[] = {
        {{{"action", "volume"}}, "40", "get-sink-volume @DEFAULT_SINK@"},
        {{{"action", "volume"}, {"value", 150}}, "OK", "set-sink-volume @DEFAULT_SINK@ 100%"},
        {{{"action", "volume"}, {"value", "40"}}, "OK", "set-sink-volume @DEFAULT_SINK@ 40%"},
        {{{"action", "volume"}, {"value", -5}}, "OK", "set-sink-volume @DEFAULT_SINK@ 0%"},
        {{{"action", "mute"}}, "OK", "set-sink-mute @DEFAULT_SINK@ 1"},
        {{{"action", "mute"}, {"value", false}}, "OK", "set-sink-mute @DEFAULT_SINK@ 0"},
        {{{"action", "mute"}, {"value", "false"}}, "OK", "set-sink-mute @DEFAULT_SINK@ 0"},
    };
    for (const auto& c : cases) {
        // The stub only ever appends, so without this removal getline would read the line of an
        // earlier case.
        std::filesystem::remove(log);
        auto r = setting(c.input);
        EXPECT_EQ(r.content, c.content) << c.input.dump();
        std::ifstream in(log);
        std::string ran;
        std::getline(in, ran);
        EXPECT_EQ(ran, c.ran) << c.input.dump();
    }
    // A failing pactl: its output, then its error output, as an error.
    bin.write("pactl", "#!/bin/sh\necho 'Connection failure: Connection refused' >&2\nexit 1\n");
    auto r = setting({{"action", "volume"}, {"value", 10}});
    // Standard output is empty here, so the text starts with the newline that joins the two parts.
    // The newline that echo put at the end of the error output is gone.
    EXPECT_EQ(r.content, "\nConnection failure: Connection refused");
    EXPECT_TRUE(r.is_error);
}

TEST(Settings, DarkModeOnGSettings) {
    test::EnvGuard env;
    // GIO chooses its default backend once per process, so this must come before the first call
    // that uses GSettings. The memory backend keeps the value inside the process, which leaves the
    // user's real setting alone and still lets later calls see earlier changes.
    env.set("GSETTINGS_BACKEND", "memory");
    auto r = setting({{"action", "darkmode"}});
    // Only the \"not installed\" error skips the test; another error goes on to the next check and
    // fails there.
    if (r.is_error && r.content.find("not installed") != std::string::npos) GTEST_SKIP() << r.content;
    EXPECT_EQ(r.content, "Dark mode: OFF");
    EXPECT_EQ(setting({{"action", "darkmode"}, {"value", "toggle"}}).content, "Dark mode: ON");
    EXPECT_EQ(setting({{"action", "darkmode"}}).content, "Dark mode: ON");
    // The value true flips the mode and does not mean \"on\": the mode was ON before this call, so
    // the answer is OFF.
    EXPECT_EQ(setting({{"action", "darkmode"}, {"value", true}}).content, "Dark mode: OFF");
}

class SystemServices : public ::testing::Test {
protected:
    // Not SetUp, because each test picks the flags for the fake. GTEST_SKIP returns from this
    // function alone, so a test must ask IsSkipped() after the call and return by itself.
    void start(std::vector<std::string> flags = {}) {
        if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
        if (!test::python_with_gi()) GTEST_SKIP() << "needs python3-gi";
        bus_.emplace(test::PrivateBus::Kind::System);
        ASSERT_FALSE(bus_->address().empty());
        record_ = bus_->home() / "system.jsonl";
        // The record path must be the first argument of the fake, ahead of the flags; read_records
        // later reads what the fake wrote there.
        flags.insert(flags.begin(), record_.string());
        ASSERT_TRUE(bus_->start_fake("system", flags, "org.freedesktop.login1"));
    }
    std::optional<test::PrivateBus> bus_;
    std::filesystem::path record_;
};

TEST_F(SystemServices, SwitchesBatterySleepLockAndBacklight) {
    start();
    if (IsSkipped()) return;
    EXPECT_EQ(setting({{"action", "wifi"}}).content, "Wi-Fi: On");
    EXPECT_EQ(setting({{"action", "wifi"}, {"value", "toggle"}}).content, "Wi-Fi: Off");
    EXPECT_EQ(setting({{"action", "bluetooth"}}).content, "Bluetooth: Off");
    auto r = setting({{"action", "bluetooth"}, {"value", true}});
    EXPECT_EQ(r.content, "Bluetooth: On");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(setting({{"action", "battery"}}).content, "Battery: 85% (discharging, 2:10 remaining)");
    EXPECT_EQ(setting({{"action", "sleep"}}).content, "OK");
    EXPECT_EQ(setting({{"action", "lock"}}).content, "OK");
    test::TempDir sys;
    sys.write("backlight/acpi_video0/brightness", "10\n");
    sys.write("backlight/acpi_video0/max_brightness", "200\n");
    // The level is read from the folder's max_brightness but set through logind: 30% of 200 is 60,
    // the number in the last record below.
    EXPECT_EQ(setting({{"action", "brightness"}, {"value", "30"}}, {sys.path() / "backlight"}).content,
              "Brightness set to 30%");
    // Only changes and calls leave a record; the reads of Wi-Fi, Bluetooth and battery do not.
    // Wi-Fi was on, so its toggle sets false. The lists are compared whole, so an extra call or
    // another order fails the test.
    const std::vector<json> expected = {
        {{"set", "WirelessEnabled"}, {"value", false}},
        {{"set", "Powered"}, {"value", true}},
        {{"call", "Suspend"}, {"args", {false}}},
        {{"call", "Lock"}, {"args", json::array()}},
        {{"call", "SetBrightness"}, {"args", {"backlight", "acpi_video0", 60}}},
    };
    EXPECT_EQ(json(read_records(record_)), json(expected));
}

TEST_F(SystemServices, AnAdapterThatStaysOffAndNoBattery) {
    start({"stuckbluetooth", "nobattery"});
    if (IsSkipped()) return;
    auto r = setting({{"action", "bluetooth"}, {"value", "toggle"}});
    // The adapter was off, so toggle asks for on. The answer gives the state found afterwards, not
    // the one asked for, and counts as an error.
    EXPECT_EQ(r.content, "Bluetooth: Off (the adapter did not change its power)");
    EXPECT_TRUE(r.is_error);
    r = setting({{"action", "battery"}});
    EXPECT_EQ(r.content, "No battery");
    // A machine without a battery is a normal answer, unlike a missing backlight, which is an
    // error.
    EXPECT_FALSE(r.is_error);
}

TEST(Settings, WithoutTheSystemServices) {
    if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
    // No fake is started on this bus, so the calls find no NetworkManager and no logind behind it.
    test::PrivateBus bus(test::PrivateBus::Kind::System);
    // Never the machine's own bus: a suspend there would be real.
    ASSERT_FALSE(bus.address().empty());
    auto r = setting({{"action", "wifi"}});
    EXPECT_TRUE(r.content.starts_with("Failed to reach NetworkManager: ")) << r.content;
    EXPECT_TRUE(r.is_error);
    r = setting({{"action", "sleep"}});
    EXPECT_TRUE(r.content.starts_with("Failed to reach logind: ")) << r.content;
}

}  // namespace
}  // namespace orvo::tools::os
