#pragma once
// Plugin hooks: each hook a plugin's manifest declares runs as one process
// of the plugin per call (the payload on standard input, the answer on
// standard output), registered in the shared hook registry under the
// plugin's folder name.
//
//   qapp::register_plugin_hooks(*manifest, folder_name, exe, registry, store);
//   ...
//   registry->unregister_app(folder_name);  // the plugin went away
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qapp/hooks/hook_registry.h"
#include "qapp/plugins/plugin_manifest.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {

// One declared hook of one plugin. A call runs within the hook's own
// time-out, the plugin's permitted maximum and the dispatch's time-out
// (a little over it, so the dispatch gives up first); at the end of the
// time the process group is killed.
class PluginHookHandler final : public HookHandler {
public:
    PluginHookHandler(std::string slug, std::filesystem::path executable, std::string command,
                      std::chrono::milliseconds timeout, std::chrono::milliseconds dispatch_timeout,
                      PluginStoreHandle store);

    std::expected<FilterOutcome, QappError> filter(std::string_view hook, std::string payload) override;
    std::expected<void, QappError> action(std::string_view hook, std::string payload) override;

    // The process's standard output when it exits 0, else a Runtime error
    // reading "plugin '<slug>' hook spawn failed: ...", "... hook timed out"
    // or "... hook exited <exit text>: <its output>".
    std::expected<std::string, QappError> run(std::string payload) const;

private:
    std::string slug_;
    std::filesystem::path executable_;
    std::string command_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds dispatch_timeout_;
    PluginStoreHandle store_;
};

// Takes the plugin's earlier hooks out, then registers each declared hook
// at a known hook point ("registered plugin hook"); unknown points are
// skipped with a warning. Gives how many were registered.
std::size_t register_plugin_hooks(const PluginManifest& manifest, std::string_view plugin,
                                  const std::filesystem::path& executable, HookRegistry& registry,
                                  const PluginStoreHandle& store);

}  // namespace orvo::qapp
