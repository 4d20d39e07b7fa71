#include "platform/tracker_module.h"

#include "platform/dbus_connection.h"
#include "platform/file_index.h"
#include "platform/program_module.h"

// Weak: only a program that links the back end's code has it.
#pragma weak orvo_tracker_module_open

namespace orvo::platform {

namespace {

std::expected<const TrackerModule*, Error> tracker_module() {
    static const auto module = linked_or_module_table(orvo_tracker_module_open, kTrackerModuleFile,
                                                      kTrackerModuleEntry, kTrackerModuleAbi, "the file index");
    return module;
}

}  // namespace

std::expected<std::vector<std::string>, Error> indexed_files(const std::string& query,
                                                             const std::optional<std::filesystem::path>& dir,
                                                             std::size_t limit) {
    if (limit == 0) return std::vector<std::string>{};
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    const auto module = tracker_module();
    if (!module) return std::unexpected(module.error());
    return (*module)->indexed_files(bus->get(), query, dir, limit);
}

std::expected<std::vector<IndexedTrack>, FileIndexError> indexed_tracks(const std::string& query,
                                                                        std::optional<std::size_t> limit) {
    if (limit && *limit == 0) return std::vector<IndexedTrack>{};
    auto bus = session_bus();
    if (!bus) return std::unexpected(FileIndexError{FileIndexFault::absent, bus.error().message()});
    const auto module = tracker_module();
    if (!module) return std::unexpected(FileIndexError{FileIndexFault::absent, module.error().message()});
    return (*module)->indexed_tracks(bus->get(), query, limit);
}

}  // namespace orvo::platform
