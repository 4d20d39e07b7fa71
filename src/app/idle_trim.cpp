/*
 * Frees resident memory of the running process and decides when a busy spell has ended. A release
 * trims the allocator, reads the kernel's text of this process's mappings, picks the file-backed
 * ranges that can be reread from disk, and drops their pages. The parser works on views into that
 * text and returns plain numbers. QuietSpell compares CPU times handed to it and does no releasing
 * itself; the caller acts on its answer.
 */
#include "app/idle_trim.h"

#include <malloc.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace orvo::app {

namespace {

// Cuts the first space-separated word off `line` and returns it, so repeated calls walk the
// fields. "Rss:   1600 kB" gives "Rss:" and leaves "   1600 kB"; a line of spaces gives an empty
// token and an empty line.
std::string_view next_token(std::string_view& line) {
    auto begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(begin);
    auto end = line.find(' ');
    auto token = line.substr(0, end);
    // remove_prefix must not be given more than the size, so npos (the last word) is replaced
    // first.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return token;
}

std::optional<std::size_t> parse_number(std::string_view text, int base) {
    std::size_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be digits of the base: "12ab" stops early and an overflowing value
    // sets `ec`, and both give nullopt.
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "Rss:   1600 kB" -> 1600 * 1024
std::optional<std::size_t> field_bytes(std::string_view rest) {
    auto number = next_token(rest);
    auto unit = next_token(rest);
    auto value = parse_number(number, 10);
    if (!value || unit != "kB") return std::nullopt;
    return *value * 1024;
}

}  // namespace

// Takes two steps, because a file's r--p mapping can come before the r-xp one that marks it as
// code: candidates are collected first and matched by path at the end.
std::vector<FileMapping> releasable_mappings(std::string_view smaps) {
    // A file the program runs code from (its own, and each shared object
    // the dynamic linker loaded) has an executable private mapping; data
    // files mapped for reading (the locale archive, caches) never do. The
    // loader's own list is not read: its names are written by whichever
    // thread loaded an object, under the loader's lock alone.
    struct Candidate {
        std::string_view path;
        FileMapping mapping;
    };
    std::vector<Candidate> candidates;
    std::vector<std::string_view> code_files;
    std::optional<Candidate> current;  // a read-only mapping being read
    bool rss_seen = false;
    bool anonymous_seen = false;
    auto finish = [&] {
        // A mapping without both an Rss and an Anonymous line is dropped, not guessed at.
        if (current && rss_seen && anonymous_seen) candidates.push_back(*current);
        current.reset();
        rss_seen = anonymous_seen = false;
    };
    while (!smaps.empty()) {
        auto eol = smaps.find('\n');
        std::string_view line = smaps.substr(0, eol);
        smaps.remove_prefix(eol == std::string_view::npos ? smaps.size() : eol + 1);
        std::string_view rest = line;
        auto first = next_token(rest);
        if (first.empty()) continue;
        // Field names end in a colon; a header starts with an address range, which ends in a hex
        // digit.
        if (first.back() == ':') {
            if (!current) continue;
            if (first == "Rss:") {
                auto bytes = field_bytes(rest);
                if (!bytes) {
                    current.reset();
                    continue;
                }
                current->mapping.resident = *bytes;
                rss_seen = true;
            } else if (first == "Anonymous:") {
                auto bytes = field_bytes(rest);
                // MADV_DONTNEED throws away written private pages and the next read sees the
                // file's bytes again, so a single anonymous page rules the mapping out. With
                // `current` empty, its remaining fields are skipped.
                if (!bytes || *bytes != 0) {
                    current.reset();
                    continue;
                }
                anonymous_seen = true;
            }
            continue;
        }
        // A mapping's header: range, permissions, offset, device, inode, path.
        finish();
        auto perms = next_token(rest);
        next_token(rest);
        next_token(rest);
        next_token(rest);
        auto path_begin = rest.find_first_not_of(' ');
        // The rest of the line is taken whole, since a path may contain spaces.
        std::string_view path = path_begin == std::string_view::npos ? std::string_view{} : rest.substr(path_begin);
        // Only files still on disk as they were mapped: a replaced one reads
        // "(deleted)", and pseudo-mappings ([vdso], [heap]) have no path.
        if (!path.starts_with('/') || path.ends_with(" (deleted)") || perms.size() != 4) continue;
        // Noted before the permission filter below, so an rwxp mapping also marks its file as
        // code.
        if (perms[2] == 'x' && perms[3] == 'p') code_files.push_back(path);
        if (perms != "r--p" && perms != "r-xp") continue;
        auto dash = first.find('-');
        if (dash == std::string_view::npos) continue;
        auto start = parse_number(first.substr(0, dash), 16);
        auto end = parse_number(first.substr(dash + 1), 16);
        if (!start || !end || *end <= *start) continue;
        // The range 1000-3000 (hex) gives start 4096 and length 8192; the resident size stays 0
        // until the Rss line is read.
        current = Candidate{path, FileMapping{*start, *end - *start, 0}};
    }
    // No header follows the last mapping, so it is closed here.
    finish();
    std::sort(code_files.begin(), code_files.end());
    std::vector<FileMapping> out;
    for (const auto& c : candidates) {
        if (std::binary_search(code_files.begin(), code_files.end(), c.path)) out.push_back(c.mapping);
    }
    return out;
}

TrimResult release_idle_memory() {
    ::malloc_trim(0);
    TrimResult result;
    std::ifstream in("/proc/self/smaps");
    // The allocator has been trimmed by now, but the result counts mappings only and stays zero.
    if (!in) return result;
    std::string smaps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& m : releasable_mappings(smaps)) {
        // A range the kernel refuses is left out of the totals, and the loop goes on with the
        // next.
        if (::madvise(reinterpret_cast<void*>(m.start), m.length, MADV_DONTNEED) == 0) {
            ++result.mappings;
            result.bytes += m.resident;
        }
    }
    return result;
}

std::size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    if (!(in >> size >> resident)) return 0;
    // statm counts in pages: 2560 resident pages of 4096 bytes give 10485760.
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// With both marks at 0, polls at 600, 1200 and 1205 ms of CPU time answer false, false, true: only
// the last used under 10 ms since the poll before. A poll at 1207 is quiet too, but just 2 ms
// after the release, so false.
bool QuietSpell::poll(std::chrono::nanoseconds cpu_now) {
    const bool quiet = cpu_now - polled_at_ < kQuiet;
    // Moved on at every poll, whatever the answer, so quiet is judged over one interval;
    // `released_at_` moves only on true.
    polled_at_ = cpu_now;
    if (!quiet || cpu_now - released_at_ < kBusy) return false;
    released_at_ = cpu_now;
    return true;
}

std::chrono::nanoseconds process_cpu_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace orvo::app
