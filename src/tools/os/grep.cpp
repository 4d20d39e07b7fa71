/*
 * Searches one file or a folder tree for a regular expression and formats the result as matching
 * lines, a list of files or counts per file. A search first refuses over-broad roots, compiles the
 * pattern, and gathers the paths to read; then one line searcher runs over those paths and hands
 * each line of interest to a callback belonging to the output mode. Offset and limit cut a window
 * out of the results, and a note names the offset for the next page. Finding nothing is a normal
 * result, while a bad pattern or path is an error.
 */
#include "tools/os/grep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/utf8.h"
#include "tools/error_hints.h"
#include "tools/os/checked_place.h"
#include "tools/os/glob_match.h"
#include "tools/os/path_checks.h"
#include "tools/os/pattern_syntax.h"
#include "tools/os/text_detect.h"

namespace orvo::tools::os {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 13> kBroadRoots = {"/",     "/usr",  "/var",    "/etc",     "/bin",
                                                          "/opt",  "/sbin", "/System", "/Library", "/Applications",
                                                          "/proc", "/sys",  "/dev"};
constexpr std::array<std::string_view, 11> kSkippedExtensions = {".exe", ".bin", ".png",   ".jpg", ".gif", ".ico",
                                                                 ".zip", ".tar", ".dylib", ".so",  ".gz"};
// The size of one read, not a bound on the buffer, which grows when a single line is longer than
// this.
constexpr std::size_t kChunk = 256 * 1024;

struct Line {
    std::uint64_t number;
    std::string_view bytes;
};

// Runs `on_line(number, bytes, matched)` for the lines of a file; false
// from it stops the file. Lines are matched without their "\n". The search
// ends at the first NUL byte; a leading byte-order mark is dropped (UTF-16
// is turned into UTF-8 first). `want_all` passes lines that do not match
// too (for context lines).
class LineSearcher {
public:
    // Both expressions are kept by reference and must outlive the searcher. With a null block_re
    // there is no quick test, and the lines of each block are tried one by one.
    LineSearcher(const RE2& line_re, const RE2* block_re) : re_(line_re), block_(block_re) {}

    // Reads chunk by chunk and handles the complete lines of the buffer as one block. The block
    // expression is tried on the whole block first, so stretches without a match cost one scan;
    // only a block that may match is split and tested line by line.
    template <class F>
    void search(const std::string& path, bool want_all, F&& on_line) {
        // A file that turns out to be a sensitive one once opened (a link
        // turned since the walk judged it) is passed over.
        auto opened =
            open_for_reading(path, [](const std::string& real) { return opened_place_refusal(real, "read", ""); });
        if (!opened) return;
        const int fd = opened->fd.get();
        std::string buf;
        std::size_t used = 0;  // bytes of buf already taken
        std::uint64_t number = 0;
        bool eof = false, first = true, stop = false;
        std::string decoded;
        while (!stop) {
            if (!eof) {
                // Drops the lines already handled and moves the unfinished last line to the front,
                // where the next chunk continues it.
                buf.erase(0, used);
                used = 0;
                const std::size_t old = buf.size();
                buf.resize(old + kChunk);
                ssize_t n;
                do {
                    n = ::read(fd, buf.data() + old, kChunk);
                } while (n < 0 && errno == EINTR);
                // A read error ends the file just as its real end does; bytes still in the buffer
                // are searched as its last lines.
                if (n <= 0) {
                    buf.resize(old);
                    eof = true;
                } else {
                    buf.resize(old + static_cast<std::size_t>(n));
                }
                if (first && !eof) {
                    first = false;
                    // A byte-order mark decides how the whole file is read.
                    if (buf.size() >= 2 &&
                        ((static_cast<unsigned char>(buf[0]) == 0xFF && static_cast<unsigned char>(buf[1]) == 0xFE) ||
                         (static_cast<unsigned char>(buf[0]) == 0xFE && static_cast<unsigned char>(buf[1]) == 0xFF))) {
                        const auto order =
                            static_cast<unsigned char>(buf[0]) == 0xFF ? Utf16Order::Little : Utf16Order::Big;
                        char tmp[65536];
                        // UTF-16 is decoded in one piece, so the rest of the file is read into
                        // memory first. Nothing is left to read afterwards, hence eof.
                        while (true) {
                            ssize_t k = ::read(fd, tmp, sizeof tmp);
                            if (k < 0 && errno == EINTR) continue;
                            if (k <= 0) break;
                            buf.append(tmp, static_cast<std::size_t>(k));
                        }
                        buf = decode_utf16_text(buf, order);
                        eof = true;
                    } else if (buf.size() >= 3 && buf.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                        used = 3;
                    }
                }
                // This test has to follow the UTF-16 decoding, because ASCII text in UTF-16 has a
                // zero byte in each character and would be cut off at once.
                if (const void* nul = std::memchr(buf.data() + used, 0, buf.size() - used)) {
                    buf.resize(static_cast<const char*>(nul) - buf.data());
                    eof = true;
                }
            }
            // The complete lines in the buffer (all of it at the end).
            std::string_view data(buf.data() + used, buf.size() - used);
            // With "ab\ncd\nef" in the buffer and more to come, the last newline is at 5, so
            // complete becomes 6: "ab\ncd\n" is searched now and "ef" waits for the next chunk.
            std::size_t complete = eof ? data.size() : data.rfind('\n');
            if (complete == std::string_view::npos) {
                if (eof) break;
                continue;  // a line longer than the buffer: read more
            }
            if (!eof) complete += 1;
            std::string_view block = data.substr(0, complete);
            // A hit here only means that some line may match, since an expression can also match
            // across a newline. The line-by-line test below decides.
            const bool maybe = !block_ || RE2::PartialMatch(block, *block_);
            if (!maybe && !want_all) {
                // Skipped lines still have to be counted, or later line numbers would be too low.
                // A last line without a newline adds one: "a\nb" holds one newline but two lines.
                number += static_cast<std::uint64_t>(std::count(block.begin(), block.end(), '\n'));
                if (eof && !block.empty() && block.back() != '\n') ++number;
            } else {
                std::size_t pos = 0;
                while (pos < block.size()) {
                    std::size_t nl = block.find('\n', pos);
                    std::size_t end = nl == std::string_view::npos ? block.size() : nl;
                    std::string_view line = block.substr(pos, end - pos);
                    ++number;
                    // When the block test has ruled out a match, lines passed on for context are
                    // marked unmatched without running the expression again.
                    const bool matched = maybe && RE2::PartialMatch(line, re_);
                    if ((matched || want_all) && !on_line(number, line, matched)) {
                        stop = true;
                        break;
                    }
                    pos = end + 1;
                }
            }
            used += complete;
            if (eof) break;
        }
    }

private:
    const RE2& re_;
    const RE2* block_;
};

// Prepares a line for display: invalid UTF-8 is replaced, line endings are removed, and text over
// 500 bytes is cut at a character boundary before "..." is added. Matching has already been done
// on the original bytes, so the cut can hide the matched part but never loses the match.
std::string line_text(std::string_view bytes) {
    std::string text = core::to_utf8_lossy(bytes);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    while (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > kMaxGrepLineBytes) {
        text.resize(core::floor_char_boundary(text, kMaxGrepLineBytes));
        text += "...";
    }
    return text;
}

// The size test leaves a folder named just "." out of the hidden ones.
bool skipped_dir_name(const std::string& name) {
    return (name.size() > 1 && name[0] == '.') || name == "node_modules" || name == "vendor" || name == "__pycache__";
}

// Only the last extension counts, so "a.tar.gz" is judged by ".gz". A dot in first place marks a
// hidden file, not an extension, and the comparison is case-sensitive.
bool skipped_extension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot);
    return std::find(kSkippedExtensions.begin(), kSkippedExtensions.end(), ext) != kSkippedExtensions.end();
}

// A file below a root and folders that passed the sensitive-path check can
// only be a sensitive location itself when it is a link or carries the
// name of one of the file entries; folders are checked as the walk enters
// them.
bool may_be_sensitive(fs::file_type type, const std::string& name) {
    return type == fs::file_type::symlink || is_sensitive_entry_name(name);
}

// stat follows links, so a link to a regular file passes, while a broken link or one to a folder
// does not.
bool is_regular_following(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string no_match(std::string_view pattern, std::string_view where) {
    return fmt::format(
        "No matches found for pattern '{}' in {}. This is not an error — the pattern does not appear in any files at "
        "this path. Do not retry the same search.",
        pattern, where);
}

std::string truncation_note(std::uint64_t next) {
    return fmt::format("(Results truncated. Use offset={} to see more.)", next);
}

void rtrim(std::string& s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
}

// A context line or separator by its text alone.
bool looks_like_context(const std::string& text) {
    if (text.starts_with("--")) return true;
    auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::size_t i = colon + 1, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    return digits > 0 && i < text.size() && text[i] == '-';
}

}  // namespace

// Comparing whole components keeps base "/a/b" from matching "/a/bc/x", which a plain prefix test
// would accept. "/a/b/c.txt" with that base gives "c.txt", and a file equal to its base gives an
// empty string.
std::string display_path(std::string_view file, std::string_view base) {
    if (base.empty()) return std::string(file);
    auto comps = [](std::string_view s) {
        std::vector<std::string_view> out;
        std::size_t i = 0;
        while (i <= s.size()) {
            auto j = s.find('/', i);
            if (j == std::string_view::npos) j = s.size();
            auto part = s.substr(i, j - i);
            if (!part.empty() && part != ".") out.push_back(part);
            if (part == "." && i == 0) out.push_back(part);  // a leading "." is kept
            i = j + 1;
        }
        return out;
    };
    const bool fa = !file.empty() && file.front() == '/', ba = base.front() == '/';
    // An absolute and a relative path share no leading components, so the file path is returned
    // whole.
    if (fa != ba) return std::string(file);
    auto f = comps(file), b = comps(base);
    if (b.size() > f.size() || !std::equal(b.begin(), b.end(), f.begin())) return std::string(file);
    std::string out;
    for (std::size_t i = b.size(); i < f.size(); ++i) {
        if (!out.empty()) out += "/";
        out.append(f[i]);
    }
    return out;
}

ToolResult grep_search(const GrepParams& p) {
    // 1. Roots whose walk would take the whole machine (or hang).
    if (!p.path.empty()) {
        if (auto abs = lexical_absolute(p.path, true)) {
            std::string form = *abs;
            if (p.path.back() == '/' && form != "/") form += "/";
            if (std::find(kBroadRoots.begin(), kBroadRoots.end(), form) != kBroadRoots.end()) {
                return tool_result_error(fmt::format(
                    "Error: Cannot search '{}' - path is too broad. Please specify a more specific directory.",
                    p.path));
            }
        }
    }
    // 2. The expression.
    RE2::Options opts;
    // RE2 would otherwise log a bad pattern itself; here the error text goes back in the result.
    opts.set_log_errors(false);
    opts.set_case_sensitive(!p.case_insensitive);
    opts.set_max_mem(256LL << 20);
    const std::string pattern = unicode_pattern(p.pattern);
    RE2 re(pattern, opts);
    if (!re.ok()) return tool_result_error("Invalid regex pattern: " + re.error());
    std::optional<RE2> block;
    // The block expression needs (?m:...) so that "^" and "$" match at each line inside the block.
    // "\A" and "\z" would still mean the ends of the whole block, so "\Afoo" would miss a line
    // starting with foo in the middle; such patterns run without the quick test.
    if (p.pattern.find("\\A") == std::string::npos && p.pattern.find("\\z") == std::string::npos) {
        block.emplace("(?m:" + pattern + ")", opts);
        if (!block->ok()) block.reset();
    }

    // 3. The files.
    std::vector<std::string> files;
    std::string base;
    struct stat st {};
    // stat follows links, so a link to a folder is walked like the folder itself. Pipes and
    // devices are neither kind and end in the error below.
    const bool is_dir = ::stat(p.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const bool is_file = !is_dir && ::stat(p.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!is_dir && !is_file) return tool_result_error(path_not_found_hint(p.path));
    if (auto blocked = check_sensitive_path(p.path, "read")) return tool_result_error("Error: " + *blocked);
    if (is_dir) {
        std::optional<GlobMatcher> glob;
        if (p.glob) glob = GlobMatcher::compile(*p.glob);
        std::error_code ec;
        // Linked folders are not entered by default, and as they are not regular files they are
        // not searched either.
        fs::recursive_directory_iterator it(p.path, fs::directory_options::skip_permission_denied, ec), end;
        // Gathering stops at kMaxGrepFiles, so in a larger tree the results cover only the files
        // met first.
        while (!ec && it != end && files.size() < kMaxGrepFiles) {
            const fs::directory_entry& entry = *it;
            std::error_code tec;
            const auto type = entry.symlink_status(tec).type();
            const std::string name = core::to_utf8_lossy(entry.path().filename().string());
            if (type == fs::file_type::directory) {
                if (skipped_dir_name(name) || check_sensitive_path(entry.path().string(), "read")) {
                    // Keeps the next increment from descending, so nothing below this folder is
                    // visited.
                    it.disable_recursion_pending();
                }
            } else {
                const std::string path = entry.path().string();
                // Only regular files (also through a link) are opened; a pipe
                // or device would block or never end.
                const bool regular =
                    type == fs::file_type::regular || (type == fs::file_type::symlink && is_regular_following(path));
                // The glob sees only the file name, not its folders. The sensitive-path check
                // comes last and runs only for names or links that need it, which keeps the common
                // case cheap.
                if (regular && !skipped_extension(name) && (!glob || glob->matches(name)) &&
                    (!may_be_sensitive(type, name) || !check_sensitive_path(path, "read"))) {
                    files.push_back(path);
                }
            }
            it.increment(ec);
            // A leftover error would end the outer loop, so it is cleared and the walk steps on
            // while entries remain.
            while (ec && it != end) {
                ec.clear();
                it.increment(ec);
            }
        }
        auto abs = lexical_absolute(p.path, true);
        base = abs ? *abs : p.path;
    } else {
        // A file named directly is searched whatever its extension, and the glob is not applied to
        // it.
        files.push_back(p.path);
        const fs::path fp(p.path);
        const std::string parent = fp.parent_path().string();
        if (!fp.has_parent_path() && !fp.has_relative_path()) {
            base = ".";
        } else if (parent.empty()) {
            // A bare file name has no parent to strip; with an empty base, display_path returns it
            // unchanged.
            base = "";
        } else {
            auto abs = lexical_absolute(parent, true);
            base = abs ? *abs : parent;
        }
    }
    // 4. Nothing to search.
    if (files.empty()) return tool_result_ok(no_match(p.pattern, p.path));

    LineSearcher searcher(re, block ? &*block : nullptr);
    // The first position past the window, and so the offset of the next page: offset 50 and limit
    // 250 give 300.
    const std::uint64_t window_end = p.offset + p.limit;

    if (p.output_mode == "files") {
        struct Hit {
            std::string path;
            std::int64_t secs;
            long nsecs;
        };
        std::vector<Hit> hits;
        for (const auto& f : files) {
            bool found = false;
            searcher.search(f, false, [&](std::uint64_t, std::string_view, bool) {
                found = true;
                // One match settles it, so the rest of the file is not read.
                return false;
            });
            if (!found) continue;
            struct stat fst {};
            if (::stat(f.c_str(), &fst) == 0)
                hits.push_back({f, fst.st_mtim.tv_sec, fst.st_mtim.tv_nsec});
            else
                hits.push_back({f, 0, 0});
        }
        if (hits.empty()) return tool_result_ok(no_match(p.pattern, base));
        // Newest files come first. A file whose time cannot be read has time 0 and sorts behind
        // those with later times; equal times keep the order of the walk.
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.secs != b.secs ? a.secs > b.secs : a.nsecs > b.nsecs;
        });
        std::string text = fmt::format("Found {} files matching \"{}\"\n\n", hits.size(), p.pattern);
        // Clamping keeps the subtraction below from wrapping when the offset lies past the end;
        // the list is then empty. With 300 hits, offset 0 and limit 250, 300 remain and the note
        // names offset 250.
        const std::size_t skip = std::min<std::uint64_t>(p.offset, hits.size());
        const std::size_t remaining = hits.size() - skip;
        for (std::size_t i = skip; i < hits.size() && i - skip < p.limit; ++i) {
            text += display_path(hits[i].path, base) + "\n";
        }
        if (remaining > p.limit) text += truncation_note(window_end);
        rtrim(text);
        return tool_result_ok(std::move(text));
    }

    // Offset and limit count files here, not matches. The totals cover all files searched, even
    // those outside the window, and a line with several hits counts once.
    if (p.output_mode == "count") {
        std::vector<std::pair<std::string, std::uint64_t>> entries;
        std::uint64_t total = 0;
        for (const auto& f : files) {
            std::uint64_t n = 0;
            searcher.search(f, false, [&](std::uint64_t, std::string_view, bool) {
                ++n;
                return true;
            });
            if (n > 0) {
                total += n;
                entries.emplace_back(display_path(f, base), n);
            }
        }
        if (entries.empty()) return tool_result_ok(no_match(p.pattern, base));
        std::string text = fmt::format("Found {} matches across {} files\n\n", total, entries.size());
        const std::size_t skip = std::min<std::uint64_t>(p.offset, entries.size());
        for (std::size_t i = skip; i < entries.size() && i - skip < p.limit; ++i) {
            text += fmt::format("{}: {}\n", entries[i].first, entries[i].second);
        }
        if (entries.size() - skip > p.limit) text += truncation_note(window_end);
        rtrim(text);
        return tool_result_ok(std::move(text));
    }

    // Content mode.
    struct GrepLine {
        std::string text;
        bool is_match;
    };
    std::vector<std::string> all_lines;
    std::uint64_t total_matches = 0, files_with_matches = 0;
    std::size_t searched = 0;
    const bool context = p.context_before > 0 || p.context_after > 0;
    for (const auto& f : files) {
        // Checked only between files, so a file once begun is counted to its end. With a window
        // end of 250 and files of 240 and 30 matches, the total is 270 and a third file is not
        // opened.
        if (total_matches >= window_end) break;
        ++searched;
        const std::string display = display_path(f, base);
        std::vector<GrepLine> lines;
        // Holds up to context_before of the latest lines not yet reported, in case a match
        // follows.
        std::deque<std::pair<std::uint64_t, std::string>> before;
        std::uint64_t after_left = 0, last_reported = 0, matches = 0;
        auto report = [&](std::uint64_t n, std::string text, bool is_match) {
            // Marks a gap in the line numbers, as from 12 to 20. Lines count from 1, so a
            // last_reported of 0 means that nothing of this file has been reported and no
            // separator is due.
            if (context && last_reported != 0 && n > last_reported + 1) lines.push_back({"--", false});
            lines.push_back(
                {is_match ? fmt::format("{}:{}:{}", display, n, text) : fmt::format("{}:{}-{}", display, n, text),
                 is_match});
            last_reported = n;
        };
        searcher.search(f, context, [&](std::uint64_t n, std::string_view bytes, bool matched) {
            if (matched) {
                for (auto& [bn, bt] : before) {
                    if (bn > last_reported) report(bn, std::move(bt), false);
                }
                before.clear();
                report(n, line_text(bytes), true);
                ++matches;
                after_left = p.context_after;
            } else if (after_left > 0) {
                report(n, line_text(bytes), false);
                --after_left;
            } else if (p.context_before > 0) {
                before.emplace_back(n, line_text(bytes));
                if (before.size() > p.context_before) before.pop_front();
            }
            return true;
        });
        if (matches > 0) {
            ++files_with_matches;
            total_matches += matches;
            for (auto& l : lines) all_lines.push_back(std::move(l.text));
        }
    }
    if (total_matches == 0) return tool_result_ok(no_match(p.pattern, base));
    // These point into all_lines, which must not change from here on.
    std::vector<const std::string*> shown;
    if (p.offset == 0 && all_lines.size() <= p.limit) {
        for (const auto& l : all_lines) shown.push_back(&l);
    } else {
        // k is the number of matches passed so far. Context is kept up to and including
        // window_end, so lines after the last shown match survive: with offset 0 and limit 2, the
        // context after the second match has k = 2 and stays, while the third match is dropped.
        // Neighbouring pages can therefore repeat context lines.
        std::uint64_t k = 0;
        for (const auto& l : all_lines) {
            if (looks_like_context(l)) {
                if (p.offset <= k && k <= window_end) shown.push_back(&l);
            } else {
                if (p.offset <= k && k < window_end) shown.push_back(&l);
                ++k;
            }
        }
    }
    // When the window filled before every file was searched, the totals
    // count only what was searched.
    const bool partial = searched < files.size();
    std::string text =
        fmt::format("Found {}{} matches in {} files", partial ? "at least " : "", total_matches, files_with_matches);
    if (shown.size() < total_matches) text += fmt::format(" (showing {})", shown.size());
    text += "\n\n";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i > 0) text += "\n";
        text += *shown[i];
    }
    if (total_matches > window_end) text += "\n" + truncation_note(window_end);
    return tool_result_ok(std::move(text));
}

}  // namespace orvo::tools::os
