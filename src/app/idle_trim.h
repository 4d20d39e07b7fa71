#pragma once
// Once start-up is over, after each busy spell, and whenever work has grown
// the resident size since the last time, hands back memory that the work
// touched and the program does not need to hold on to.
#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

namespace orvo::app {

struct TrimResult {
    std::size_t mappings = 0;  // read-only mappings of the loaded files released
    std::size_t bytes = 0;     // their resident bytes before the release
};

// The allocator's free pages go back to the system (malloc_trim), and the
// resident pages of the read-only mappings of the program and of the shared
// libraries it loaded that hold no written page (code, constants, unwind
// tables) are dropped from this process's page tables. Those pages are clean
// copies of the files: the kernel maps them back from the page cache when
// the code runs again.
TrimResult release_idle_memory();

struct FileMapping {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t resident = 0;  // bytes
};

// From the text of /proc/self/smaps: each mapping of a file the program
// runs code from (one that also has an executable private mapping: the
// program and the shared objects it loaded) that is private and read-only
// (r--p or r-xp) and holds no anonymous page. A writable mapping, a
// read-only one with a written page (the relocated data made read-only
// after start), a data file's and a file replaced on disk since it was
// mapped ("(deleted)") are never listed.
std::vector<FileMapping> releasable_mappings(std::string_view smaps);

// When a busy spell is over: the program is polled every `poll` with the
// CPU time it has used so far, and the first poll that finds it quiet (less
// than `quiet` used since the poll before) after at least `busy` used since
// the last release says to release once more. A program that stays idle is
// never released again, one under constant work only once it pauses.
class QuietSpell {
public:
    static constexpr std::chrono::seconds kPoll{1};
    static constexpr std::chrono::milliseconds kBusy{1000};
    static constexpr std::chrono::milliseconds kQuiet{10};

    explicit QuietSpell(std::chrono::nanoseconds cpu_now) : released_at_(cpu_now), polled_at_(cpu_now) {}

    // True when memory should be released now.
    bool poll(std::chrono::nanoseconds cpu_now);

private:
    std::chrono::nanoseconds released_at_;
    std::chrono::nanoseconds polled_at_;
};

// Under constant work, and when periodic work of an idle program touches
// pages again: the resident size is read at each poll, and once it is
// `kGrowth` above what the last release left, at least `kGap` after that
// release, it says to release once more. Each release starts the count
// again from what it left, so memory the program keeps (a cache that
// filled) asks for one more release, not one at every poll.
class GrowthSinceRelease {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kGrowth = std::size_t{1} << 20;
    static constexpr std::chrono::seconds kGap{5};

    GrowthSinceRelease(std::size_t resident_after, Clock::time_point at) : left_(resident_after), at_(at) {}

    // True when memory should be released now.
    bool poll(std::size_t resident_now, Clock::time_point now) const {
        return now - at_ >= kGap && resident_now >= left_ + kGrowth;
    }
    // After any release: what it left, and when.
    void released(std::size_t resident_after, Clock::time_point at) {
        left_ = resident_after;
        at_ = at;
    }

private:
    std::size_t left_;
    Clock::time_point at_;
};

// This process's resident size in bytes (/proc/self/statm), 0 when unread.
std::size_t resident_bytes();

// The CPU time of every thread of this process so far.
std::chrono::nanoseconds process_cpu_time();

}  // namespace orvo::app
