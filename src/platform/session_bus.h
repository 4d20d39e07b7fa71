#pragma once
// The desktop's D-Bus buses as this program reaches them: never by starting
// one (GLib would otherwise launch a private bus that outlives us).
#include <optional>
#include <string>

namespace orvo::platform {

// Why the session bus cannot be reached without starting one: neither
// DBUS_SESSION_BUS_ADDRESS nor the bus socket in XDG_RUNTIME_DIR is there;
// none when it can.
std::optional<std::string> session_bus_missing();

}  // namespace orvo::platform
