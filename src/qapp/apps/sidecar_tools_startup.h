#pragma once
// Sidecar tools at start-up: the registry with its two caches (signing key
// 24 h, revocations 1 h) over this data directory's tool folders, and the
// background discovery once the server's port is known.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "qapp/apps/sidecar_tool_registry.h"

namespace orvo::qapp {

// Makes <data>/orvo/tools and <data>/user/tools when missing.
std::shared_ptr<SidecarToolRegistry> make_sidecar_tool_registry(const std::filesystem::path& data_dir,
                                                                const std::string& api_url);

// Discovers and starts the tools on a thread of its own, telling
// `notifier` of every quarantine.
void start_sidecar_tools(std::shared_ptr<SidecarToolRegistry> registry, std::uint16_t port,
                         QuarantineNotifier notifier);

}  // namespace orvo::qapp
