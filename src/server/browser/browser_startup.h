#pragma once
// Browser control at start-up: the action executor in the tool registry's
// slot (the built-in browser starts on its first action), the extension's
// relay bridge, the browsers' native-messaging manifests naming this
// executable as the relay, and the browser status route.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "browser/browser_startup.h"
#include "server/http/subsystem_registries.h"

namespace orvo::server {

// `tools` holds the browser actions; without it only the route is there
// (the extension counts as not connected).
browser::BrowserControl start_browser_control(const std::filesystem::path& data_dir,
                                              const std::shared_ptr<tools::ToolRegistry>& tools, std::uint16_t port,
                                              const std::optional<std::string>& extension_id, SubsystemRegistries into);

}  // namespace orvo::server
