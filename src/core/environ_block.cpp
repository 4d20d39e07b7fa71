/*
 * Finds the memory range of the initial environment block through /proc/self/stat, then walks its
 * NUL-terminated strings and zeroes those whose name matches. The memory is changed directly, so
 * the range must be the calling process's own.
 */
#include "core/environ_block.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/fs.h"

namespace orvo::core {

namespace {

// The block's bounds: fields 50 (env_start) and 51 (env_end) of
// /proc/self/stat. The second field, the command name, may hold spaces
// and parentheses: the fields are counted from the last ')'.
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> block_bounds() {
    auto stat = read_file("/proc/self/stat");
    if (!stat) return std::nullopt;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    std::uintptr_t start = 0, end = 0;
    // Counting starts at 3 because the pid and the command name, fields 1 and 2, lie before the
    // last ')'.
    for (int n = 3; fields >> field; ++n) {
        if (n == 50) start = static_cast<std::uintptr_t>(std::stoull(field));
        if (n == 51) {
            end = static_cast<std::uintptr_t>(std::stoull(field));
            break;
        }
    }
    // Also covers a line with too few fields, where end is still 0.
    if (start == 0 || end <= start) return std::nullopt;
    return std::pair{start, end};
}

}  // namespace

std::size_t wipe_from_initial_environment(std::span<const std::string> names) {
    if (names.empty()) return 0;
    std::optional<std::pair<std::uintptr_t, std::uintptr_t>> bounds;
    // stoull throws on text that is not a number or does not fit; that counts as unreadable
    // bounds.
    try {
        bounds = block_bounds();
    } catch (const std::exception&) {
        return 0;
    }
    if (!bounds) return 0;
    char* at = reinterpret_cast<char*>(bounds->first);
    char* const end = reinterpret_cast<char*>(bounds->second);
    std::size_t wiped = 0;
    while (at < end) {
        // Bounded by the bytes left, so a last string without a NUL cannot lead the scan past the
        // block.
        const std::size_t len = ::strnlen(at, static_cast<std::size_t>(end - at));
        const std::string_view entry(at, len);
        for (const auto& name : names) {
            // The "=" must follow directly: "PATH" matches "PATH=/bin" but not "PATHS=/bin". The
            // size test comes first and keeps the index in range.
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
                std::memset(at, 0, len);
                ++wiped;
                break;
            }
        }
        // len was measured before the wipe, so the step still lands on the next string.
        at += len + 1;
    }
    return wiped;
}

}  // namespace orvo::core
