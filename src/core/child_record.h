#pragma once
// The children this run of the program started and has not reaped yet, kept
// in a small file so that the next run can end the ones a crash (or a
// kill -9) of this one left behind. Every child start of the process module
// (core/process.h) notes itself here once recording is on.
//
// The file is a log of lines: "+ <pid> <group> <start time>" when a child
// starts, "- <pid>" when it is reaped; it is emptied whenever no recorded
// child is left. The start time is field 22 of /proc/<pid>/stat (clock
// ticks since boot), so a record never matches a later process that reuses
// the pid. The group is the child's own process group, 0 when it shares
// ours.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo::core {

struct RecordedChild {
    pid_t pid = 0;
    pid_t group = 0;  // its own process group (== pid), or 0
    std::uint64_t start_time = 0;
    bool operator==(const RecordedChild&) const = default;
};

// From now on, children are recorded in a file of this process's own under
// `dir` (created 0700), named "<pid>-<start time>" after this process, so
// that two programs sharing the folder never touch each other's record. An
// empty path stops recording.
void record_children_in(const std::filesystem::path& dir);

// Called by the process module: a child started (after its exec succeeded)
// and a child reaped. Nothing happens while recording is off.
void note_child_started(pid_t pid, bool own_group);
void note_child_ended(pid_t pid);

// The children a record lists as started and not ended, in start order;
// lines that are not of the two forms are skipped.
std::vector<RecordedChild> parse_child_record(std::string_view text);
// The same of a record file; empty when it cannot be read.
std::vector<RecordedChild> read_child_record(const std::filesystem::path& file);

// Field 22 of /proc/<pid>/stat; none when the process does not exist.
std::optional<std::uint64_t> process_start_time(pid_t pid);

// Ends the children that earlier runs recorded under `dir`, for every
// record whose program no longer runs (a record of a program still running,
// this one included, is left alone): each child that still runs as the same
// process (same pid and start time) and belongs to our user gets SIGTERM to
// its process group (the process alone when it had none), then, when it or
// its group is still there after `grace`, SIGKILL. The records are removed.
// Gives how many children it ended.
std::size_t reap_recorded_children(const std::filesystem::path& dir,
                                   std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

}  // namespace orvo::core
