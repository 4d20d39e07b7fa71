#pragma once
// The boundary between the program and its file index back end (Tracker 3),
// a module beside the executable (orvo-tracker.so) loaded on the first
// search, so that a program that never searches the index maps neither
// Tracker nor its stemmer. Built as eds_module.h is.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/file_index.h"

namespace orvo::platform {

inline constexpr int kTrackerModuleAbi = 2;
inline constexpr const char* kTrackerModuleEntry = "orvo_tracker_module_open";
inline constexpr const char* kTrackerModuleFile = "orvo-tracker.so";

struct TrackerModule {
    // As file_index.h's, over the program's session bus; `limit` > 0.
    std::expected<std::vector<std::string>, std::string> (*indexed_files)(
        GDBusConnection* bus, const std::string& query, const std::optional<std::filesystem::path>& dir,
        std::size_t limit);
    // As file_index.h's, over the program's session bus.
    std::expected<std::vector<IndexedTrack>, FileIndexError> (*indexed_tracks)(GDBusConnection* bus,
                                                                               const std::string& query,
                                                                               std::optional<std::size_t> limit);
};

}  // namespace orvo::platform

// Defined by the back end's code (tracker/file_index.cpp).
extern "C" const orvo::platform::TrackerModule* orvo_tracker_module_open(int abi);
