#pragma once
// A desktop notification through the session bus's notification server
// (org.freedesktop.Notifications), on a connection of its own for each call.
//
//   platform::send_notification("Orvo", "Done", "Task complete");
#include <cstdint>
#include <expected>
#include <string>

#include "platform/platform_error.h"

namespace orvo::platform {

// The server's id for the notification, or why it was not shown.
std::expected<std::uint32_t, Error> send_notification(const std::string& app, const std::string& title,
                                                      const std::string& body);

}  // namespace orvo::platform
