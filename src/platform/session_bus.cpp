#include "platform/session_bus.h"

#include <filesystem>

#include "core/env.h"

namespace orvo::platform {

std::optional<std::string> session_bus_missing() {
    if (auto addr = core::env::get("DBUS_SESSION_BUS_ADDRESS"); addr && !addr->empty()) return std::nullopt;
    if (auto runtime = core::env::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        std::error_code ec;
        if (std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", ec)) return std::nullopt;
    }
    return std::string("no D-Bus session bus");
}

}  // namespace orvo::platform
