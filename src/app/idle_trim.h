#pragma once
// Once start-up is over, and again after each busy spell, hands back memory
// that the work touched and the idle program does not hold on to.
#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

namespace orvo::app {

struct TrimResult {
    std::size_t mappings = 0;  // read-only mappings of the program file released
    std::size_t bytes = 0;     // their resident bytes before the release
};

// The allocator's free pages go back to the system (malloc_trim), and the
// resident pages of the executable's read-only mappings that hold no
// written page (code, constants, unwind tables) are dropped from this
// process's page tables. Those pages are clean copies of the file: the
// kernel maps them back from the page cache when the code runs again.
TrimResult release_idle_memory();

struct ProgramMapping {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t resident = 0;  // bytes
};

// From the text of /proc/self/smaps: each mapping of the file `program`
// that is private and read-only (r--p or r-xp) and holds no anonymous page.
// A writable mapping, or a read-only one with a written page (the
// relocated data made read-only after start), is never listed.
std::vector<ProgramMapping> releasable_program_mappings(std::string_view smaps, std::string_view program);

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

// The CPU time of every thread of this process so far.
std::chrono::nanoseconds process_cpu_time();

}  // namespace orvo::app
