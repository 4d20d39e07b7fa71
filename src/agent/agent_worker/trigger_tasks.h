#pragma once
// The long-running tasks of an agent worker's bindings, each run on a
// thread of its own until the worker's token is cancelled.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_worker/agent_workers.h"
#include "agent/agent_worker/trigger_config.h"
#include "core/cancellation.h"
#include "core/json_value.h"

namespace orvo::agent::worker {

// What every trigger task of one binding knows of it.
struct BindingContext {
    std::string agent_id;
    std::string binding_name;
    std::optional<std::string> definition;  // the inline workflow; none without activities
    core::JsonValue inputs;                 // the binding's inputs ({} when none)
    std::optional<std::string> emit_name;
};

// Every interval (the first tick only starts the count), inside the window
// only, while the binding stays active: one inline run "heartbeat".
void run_heartbeat_task(const WorkerServices& services, WorkerClock& clock, const BindingContext& binding,
                        const HeartbeatSpec& spec, const core::CancellationToken& token);

// A watch plugin's process, as the worker resolved it.
struct WatchLaunch {
    std::string slug;
    std::filesystem::path executable;
    std::vector<std::string> args;
    std::optional<std::string> event;  // the manifest event it raises; none: runs only
    bool multiplexed = false;
    std::uint64_t restart_delay_secs = 5;
};

// Keeps the plugin's process running (restarted with a back-off) and turns
// each output line into an event (de-duplicated for ten minutes) and an
// inline run "watch".
void run_watch_task(const WorkerServices& services, WorkerClock& clock, const BindingContext& binding,
                    const WatchLaunch& launch, const core::CancellationToken& token);

}  // namespace orvo::agent::worker

namespace orvo::agent::worker {

// A folder binding's settings with its folder resolved.
struct FolderLaunch {
    std::filesystem::path folder;
    std::vector<std::string> extensions;  // none: every file
    bool recursive = true;
    std::uint64_t debounce_secs = 2;
};

// Waits for the folder to exist, watches it, and after each quiet spell of
// `debounce_secs` starts one inline run "folder" for the files created or
// changed; the same files with the same times and sizes start nothing again
// within ten minutes.
void run_folder_task(const WorkerServices& services, WorkerClock& clock, const BindingContext& binding,
                     const FolderLaunch& launch, const core::CancellationToken& token);

// Whether the file's extension (of its last component; none for a name
// that starts with its only dot) is one of `extensions`, ASCII case ignored;
// every file passes an empty list.
bool folder_extension_matches(const std::filesystem::path& file, const std::vector<std::string>& extensions);

}  // namespace orvo::agent::worker
