#pragma once
// Once start-up is over, hands back memory that start-up touched and the
// idle program does not hold on to.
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
TrimResult release_start_up_memory();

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

}  // namespace orvo::app
