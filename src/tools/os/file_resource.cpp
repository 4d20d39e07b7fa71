/*
 * Decodes one JSON request and runs the file operation its action string picks. Read, write and
 * edit share a ReadTracker: an edit, or an overwrite that is not an append, first asks it for
 * leave, and after the work the file's modification time is recorded for the session. These three
 * check the path as text and judge the real path again once something has been opened, since a
 * link may change in between. Glob walks the tree here and filters its matches, while grep fills
 * in defaults and hands over to grep_search. Checks return at the first failure, so their order
 * decides which message comes back.
 */
#include "tools/os/file_resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "core/encoding.h"
#include "core/text.h"
#include "core/utf8.h"
#include "tools/error_hints.h"
#include "tools/os/checked_place.h"
#include "tools/os/file_write.h"
#include "tools/os/glob_match.h"
#include "tools/os/grep.h"
#include "tools/os/os_input.h"
#include "tools/os/path_checks.h"
#include "tools/os/read_tracker.h"
#include "tools/os/text_detect.h"
#include "types/error.h"
#include "types/pathres.h"

namespace orvo::tools::os {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How much of a file read_action looks at to tell UTF-16, binary and plain text apart. The bytes
// are consumed from the descriptor, so reading line by line needs a rewind afterwards.
constexpr std::size_t kHeadBytes = 8192;
// Bytes read at a time: a small file's read touches no more than this.
constexpr std::size_t kLineBuffer = 64 * 1024;
constexpr std::uint64_t kDefaultReadLines = 2000;
// Counted in bytes, not characters, and applied to each shown line after invalid UTF-8 has been
// replaced. The "..." added to a cut line comes on top of it.
constexpr std::size_t kMaxLineBytes = 2000;
// Caps the numbered text as a whole, also in bytes. The line budget alone would not do: 2000 lines
// of 2000 bytes come to about 4 MB.
constexpr std::size_t kMaxReadResult = 50000;
constexpr std::uint64_t kDefaultGlobCap = 100;

std::string sys_error(int err) { return types::IoError::from_errno(err).to_string(); }

ToolResult error(std::string text) { return tool_result_error(std::move(text)); }

// Pairs the missing parameter with a complete example call. Edit has two examples, chosen by
// whether the path or another field is absent. The last branch serves every action not named above
// it, so a new action needs its own branch or it will show the grep example.
ToolResult missing(std::string_view action, std::string_view param) {
    std::string_view example;
    if (action == "read")
        example = R"(os(resource: "file", action: "read", path: "/tmp/file.txt"))";
    else if (action == "write")
        example = R"(os(resource: "file", action: "write", path: "/tmp/file.txt", content: "hello"))";
    else if (action == "edit" && param == "path")
        example =
            R"(os(resource: "file", action: "edit", path: "/tmp/file.txt", old_string: "old", new_string: "new"))";
    else if (action == "edit")
        example =
            R"(os(resource: "file", action: "edit", path: "/tmp/file.txt", old_string: "text to find", new_string: "replacement"))";
    else if (action == "glob")
        example = R"(os(resource: "file", action: "glob", pattern: "*.rs", path: "."))";
    else
        example = R"(os(resource: "file", action: "grep", pattern: "TODO", path: "."))";
    return error(missing_param_error(action, param, example));
}

// Expects an extension that is already lower-case and has no dot, as lower_extension gives it. An
// empty result means "not an image type", and read_action then goes on to its PDF and binary
// answers.
std::string_view image_mime(std::string_view ext) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"heic", "image/heic"},
    }};
    for (const auto& [e, m] : kTypes) {
        if (e == ext) return m;
    }
    return {};
}

// Lines of a source, split at "\n" with a "\r" before it dropped.
class LineSource {
public:
    // The descriptor is borrowed: this class reads from its current position and never closes it,
    // so the owner must outlive the source.
    explicit LineSource(int fd) : fd_(fd) {}
    explicit LineSource(std::string text) : text_(std::move(text)), from_text_(true) {}

    // False at the end; `err` set on a read failure.
    bool next(std::string& line, int& err) {
        // Each pass either hands out a line from buf_, ends, or refills buf_ and looks again. With
        // "a", CR, LF, "b" the first call gives "a" without its CR, and the second finds no line
        // end, reaches the end of input and gives "b".
        while (true) {
            // A line longer than one read is looked through once, not again after each read.
            const auto nl = buf_.find('\n', std::max(pos_, scanned_));
            if (nl != std::string::npos) {
                line.assign(buf_, pos_, nl - pos_);
                pos_ = nl + 1;
                // Only a CR directly before the newline is dropped. One at the very end of the
                // input, with no newline after it, stays in the line.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            scanned_ = buf_.size();
            if (eof_) {
                // What is left without a newline still counts as a line, but a newline at the very
                // end does not open another, empty one: "a" plus newline is one line.
                if (pos_ >= buf_.size()) return false;
                line.assign(buf_, pos_, std::string::npos);
                pos_ = buf_.size();
                return true;
            }
            // Lines already handed out are dropped before the refill, so the buffer holds only the
            // unfinished line plus new bytes. scanned_ was just set to the buffer's size and so is
            // at least pos_, which keeps the unsigned subtraction from wrapping.
            buf_.erase(0, pos_);
            scanned_ -= pos_;
            pos_ = 0;
            // Decoded text goes into the buffer in one piece. Setting eof_ at once keeps the next
            // pass from ever reaching the read below, where fd_ would be -1.
            if (from_text_) {
                buf_ += text_;
                text_.clear();
                eof_ = true;
                continue;
            }
            // The buffer is grown first so that read can write straight into it, then cut to the
            // bytes that came. Without the cut, a short read would leave zero bytes that pass for
            // file content.
            const std::size_t old = buf_.size();
            buf_.resize(old + kLineBuffer);
            ssize_t n;
            do {
                n = ::read(fd_, buf_.data() + old, kLineBuffer);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                // errno is saved before the resize, and the caller has to look at err after the
                // loop, because false alone also means a normal end.
                err = errno;
                buf_.resize(old);
                return false;
            }
            buf_.resize(old + static_cast<std::size_t>(n));
            if (n == 0) eof_ = true;
        }
    }

private:
    int fd_ = -1;
    std::string text_;
    bool from_text_ = false;
    std::string buf_;
    std::size_t pos_ = 0;
    std::size_t scanned_ = 0;  // buf_ holds no line end before this
    bool eof_ = false;
};

// Settles what the file is before showing it: path checks, then an open descriptor, then its first
// bytes. UTF-16 is decoded whole, images become a data URL, PDFs go to text extraction, other
// binary content gets a short notice, and the rest is read as numbered lines. Only the
// line-by-line outcomes reach the tracker; image, PDF and binary answers return before it.
ToolResult read_action(ReadTracker& tracker, std::string_view session_key, const FileInput& in) {
    if (in.path.empty()) return missing("read", "path");
    auto resolved = types::resolve_path(in.path);
    if (!resolved) return error("Error: " + resolved.error().to_string());
    const std::string path = core::to_utf8_lossy(resolved->string());
    if (auto blocked = check_sensitive_path(path, "read")) return error("Error: " + *blocked);

    const std::uint64_t offset = positive_count(in.offset), limit = positive_count(in.limit);
    // Line numbers start at 1, so an offset of 0 (not given) and of 1 both mean the first line.
    const std::uint64_t start = offset >= 2 ? offset : 1;
    const std::uint64_t budget = limit > 0 ? limit : kDefaultReadLines;

    const std::string native = resolved->string();
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        // errno is copied at once, as building the hint texts may make calls that overwrite it.
        const int e = errno;
        if (e == ENOENT) return error(file_not_found_hint(path));
        if (e == EACCES) return error(permission_denied_hint(path, "read"));
        return error("Error accessing file: " + sys_error(e));
    }
    if (S_ISDIR(st.st_mode))
        return error("Path is a directory: " + path + "\nUse glob action to list directory contents");
    if (!S_ISREG(st.st_mode)) {
        // A pipe or device would block the read (or never end).
        return error("Error: " + path +
                     " is not a regular file (a pipe, socket or device); only regular files can be read");
    }
    // What was opened is judged again, by its real path: a link on the way
    // may have been turned since the check of the text.
    auto opened =
        open_for_reading(native, [&](const std::string& real) { return opened_place_refusal(real, "read", path); });
    if (!opened) {
        if (opened.error().stage == PlaceFailure::Stage::refused) return error(opened.error().refusal);
        return error("Error opening file: " + sys_error(opened.error().error));
    }
    const int fd = opened->fd.get();
    // Fills st anew from the open descriptor, so the type, size and modification time used from
    // here on belong to the file being read, even if the path has come to name another one since
    // the stat above.
    if (::fstat(fd, &st) != 0) return error("Error accessing file: " + sys_error(errno));
    if (!S_ISREG(st.st_mode)) {
        return error("Error: " + path +
                     " is not a regular file (a pipe, socket or device); only regular files can be read");
    }

    std::string head(kHeadBytes, '\0');
    ssize_t got = ::read(fd, head.data(), head.size());
    // A failed read leaves head empty, which skips all content detection. The line reader below
    // then reads again and reports the error itself.
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);

    std::optional<LineSource> source;
    if (!head.empty()) {
        // Asked before the binary check, because ASCII text in UTF-16 has a zero byte beside each
        // letter. The whole file is decoded, since its lines cannot be split at single newline
        // bytes.
        if (auto order = detect_utf16(head); order != Utf16Order::None) {
            auto whole = read_descriptor(fd);
            if (!whole) return error("Error reading file: " + sys_error(whole.error()));
            source.emplace(decode_utf16_text(*whole, order));
        } else if (auto reason = binary_content_reason(head, head.size())) {
            const std::string ext = lower_extension(path);
            // The extension counts only once the content has been found binary: a plain text file
            // named .png is still shown as lines.
            if (auto mime = image_mime(ext); !mime.empty()) {
                // Tested on the size from fstat, before anything is loaded. Base64 adds a third,
                // so an image right at the limit becomes about 26.7 MiB of URL text.
                if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) {
                    return error(fmt::format(
                        "Error: image {} is {} bytes, above the 20 MiB limit for images sent to the model. Read a "
                        "smaller or scaled-down copy instead.",
                        path, st.st_size));
                }
                auto bytes = read_descriptor(fd);
                if (!bytes) return error("Error reading image " + path + ": " + sys_error(bytes.error()));
                ToolResult r = tool_result_ok("[image: " + path + "]");
                r.image_url = "data:" + std::string(mime) + ";base64," + core::encode_base64(*bytes);
                return r;
            }
            // A PDF is known by its first bytes, whatever its extension. Passing fd keeps the
            // extraction on the file that was judged above rather than on what the path may name
            // by then.
            if (head.starts_with("%PDF-")) return extract_pdf_text(path, fd);
            return tool_result_ok(fmt::format(
                "[Binary file detected — content not shown. {} bytes; {}. To inspect the raw bytes: os(resource: "
                "\"shell\", action: \"exec\", command: \"hexdump -C '{}' | head\")]",
                st.st_size, *reason, path));
        }
    }
    if (!source) {
        // Goes back over the bytes read into head; without this the output would begin after them
        // and the line numbers would be wrong.
        if (::lseek(fd, 0, SEEK_SET) < 0) return error("Error seeking file: " + sys_error(errno));
        source.emplace(fd);
    }

    std::string text;
    std::uint64_t number = 0, last_shown = 0, bad_lines = 0, first_bad = 0;
    std::string line;
    int err = 0;
    // Lines before start are read and counted but not kept, since line numbers can be known only
    // by counting from the top.
    while (source->next(line, err)) {
        ++number;
        if (number < start) continue;
        if (number - start >= budget) {
            text += fmt::format("\n... (showing lines {}-{} of {}+)", start, last_shown, number);
            break;
        }
        if (!core::is_valid_utf8(line)) {
            // Only lines that are shown get this far, so neither the count nor the first number
            // covers skipped lines.
            if (bad_lines++ == 0) first_bad = number;
            line = core::to_utf8_lossy(line);
        }
        if (line.size() > kMaxLineBytes) {
            // Cuts back to a character boundary: if a three-byte character starts at byte 1999,
            // the line is cut there, not in the middle of it at 2000.
            line.resize(core::floor_char_boundary(line, kMaxLineBytes));
            line += "...";
        }
        text += fmt::format("{:>6}\t{}\n", number, line);
        last_shown = number;
    }
    // A failure halfway drops the lines already collected, so a partial text is never returned as
    // if it were the whole.
    if (err != 0) return error("Error reading file: " + sys_error(err));
    // A blank line still gives a number and a tab, so empty text means that no line was reached at
    // all.
    if (text.empty()) text = start == 1 ? "(file is empty)" : fmt::format("(file has fewer than {} lines)", start);
    if (text.size() > kMaxReadResult) {
        const std::size_t total = text.size();
        text.resize(core::floor_char_boundary(text, kMaxReadResult));
        text += fmt::format(
            "\n\n[Output truncated: {} total chars, showing first {}. Use offset/limit params to read specific "
            "sections.]",
            total, kMaxReadResult);
    }
    if (bad_lines > 0) {
        text +=
            bad_lines == 1
                ? fmt::format("\n[Note: line {} is not valid UTF-8; its invalid bytes are shown as \uFFFD]", first_bad)
                : fmt::format(
                      "\n[Note: line {} and {} more lines are not valid UTF-8; their invalid bytes are shown as "
                      "\uFFFD]",
                      first_bad, bad_lines - 1);
    }
    // Milliseconds since the epoch: 12 s and 345000000 ns give 12345. Times before the epoch are
    // recorded as 0. The value comes from the fstat made before the content was read, not from a
    // fresh look afterwards.
    const std::int64_t mtime =
        st.st_mtim.tv_sec >= 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 : 0;
    // A read of only some lines is recorded just like a full one.
    tracker.record_read(session_key, path, mtime);
    return tool_result_ok(std::move(text));
}

// Here image_url carries a plain file path, while an image read puts a data URL in the same field.
// Code that uses the field has to expect both.
void with_document_path(ToolResult& r, const std::string& path) {
    if (is_document_extension(path)) r.image_url = path;
}

// Refuses what can be told from the request alone before touching the disk: an empty path, missing
// content, a sensitive path, an office or PDF extension. Then come the read-before-write check,
// the judged folder and the write itself.
ToolResult write_action(ReadTracker& tracker, std::string_view session_key, const FileInput& in) {
    if (in.path.empty()) return missing("write", "path");
    // Empty content is taken as a forgotten field, so this action cannot empty a file. An append
    // of nothing is let through.
    if (in.content.empty() && !in.append) {
        return error(
            "Error: content is required for write. Use the 'content' field (not 'text' or 'data'). Example: "
            R"(os(resource: "file", action: "write", path: "/tmp/f.txt", content: "hello"))");
    }
    if (auto blocked = check_sensitive_path(in.path, "write")) return error("Error: " + *blocked);
    const std::string ext = lower_extension(in.path);
    std::string hint;
    if (ext == "docx" || ext == "doc")
        hint =
            R"(write the content as Markdown (.md), then os(resource: "file", action: "convert", path: ..., to: "docx"))";
    else if (ext == "xlsx" || ext == "xls")
        hint = R"(write the data as CSV (.csv), then os(resource: "file", action: "convert", path: ..., to: "xlsx"))";
    else if (ext == "pdf")
        hint =
            R"(write the content as Markdown (.md), then os(resource: "file", action: "convert", path: ..., to: "pdf"))";
    else if (ext == "pptx" || ext == "ppt")
        hint =
            "use the pptx skill: write a JSON spec, then run the orvo-office binary (`orvo-office pptx create "
            "spec.json -o out.pptx`)";
    // hint is set only for the extensions listed above, so it doubles as the flag for refusing.
    // This holds for appends too.
    if (!hint.empty()) {
        return error("Error: ." + ext +
                     " is a binary format — writing text to it produces a corrupt file that won't open. Instead, " +
                     hint + ".");
    }
    const std::string path = expand_path_text(in.path);
    struct stat st {};
    // Only replacing a file that exists needs an earlier read. A new file has nothing to lose, and
    // an append keeps what is there.
    if (!in.append && ::stat(path.c_str(), &st) == 0) {
        if (auto refused = tracker.check_read_before_write(session_key, path, "write")) return error(*refused);
    }
    const fs::path p(path);
    // The folder is opened (and made) step by step and judged by where it
    // really is; the file is then written relative to it.
    auto target = open_write_target(
        path, true, [&](const std::string& real) { return opened_place_refusal(real, "write", in.path); });
    if (!target) {
        const PlaceFailure& f = target.error();
        if (f.stage == PlaceFailure::Stage::refused) return error(f.refusal);
        // Being denied the folder gets its own answer, with a place to write to instead, so that
        // the model can go on without asking for permissions. Other folder errors are passed on as
        // they are.
        if (f.stage == PlaceFailure::Stage::folder && f.error == EACCES) {
            auto data_dir = config::resolve_data_dir();
            const std::string work =
                data_dir ? core::to_utf8_lossy((*data_dir / "files").string()) : std::string("the app data directory");
            return error(fmt::format(
                "Permission denied creating directory {} (os error 13). Orvo can't write there. Write under the "
                "app's working directory instead — {}/<name>.<ext> — it needs no permissions and uploads "
                "automatically. (You asked to write {}.)",
                core::to_utf8_lossy(p.parent_path().string()), work, in.path));
        }
        if (f.stage == PlaceFailure::Stage::folder) return error("Error creating directories: " + sys_error(f.error));
        return error("Error writing file: " + sys_error(f.error));
    }
    // An append adds to the existing file in place, while a normal write goes through the
    // replacing path. Both give an error number on failure and nothing on success.
    auto failed = in.append ? write_in_place(*target, in.content, true) : write_replacing(*target, in.content);
    if (failed) return error("Error writing file: " + sys_error(*failed));
    // Records the time this write has just produced, so that the session's record matches its own
    // change. If the time can't be had, the write still counts as done and only the record is left
    // out.
    if (auto mtime = file_mtime_ms(path)) tracker.record_read(session_key, path, *mtime);
    std::string text = fmt::format("{} {} bytes to {}", in.append ? "Appended" : "Wrote", in.content.size(), path);
    // Looks only at the content of this request, so an append is judged by the added part alone.
    // The file is already written, and the warning does not undo that.
    if (needs_jsx_warning(path, in.content)) text += kJsxWarning;
    ToolResult r = tool_result_ok(std::move(text));
    with_document_path(r, path);
    return r;
}

// Counts without overlap: "aa" is found twice in "aaaa", at 0 and 2. The edit loop steps in the
// same way, so this is also the number of replacements it will make. The needle must not be empty,
// or the search would stay at one position forever; edit_action rejects an empty old_string first.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// Reads the whole file, builds the new text in memory and then replaces the file, so any refusal
// or failed match leaves the file as it was. The tracker is asked before the file is opened.
ToolResult edit_action(ReadTracker& tracker, std::string_view session_key, const FileInput& in) {
    if (in.path.empty()) return missing("edit", "path");
    if (in.old_string.empty()) return missing("edit", "old_string");
    if (in.old_string == in.new_string) {
        return error("Error: old_string and new_string are identical. The edit would produce no change.");
    }
    auto resolved = types::resolve_path(in.path);
    if (!resolved) return error("Error: " + resolved.error().to_string());
    const std::string path = core::to_utf8_lossy(resolved->string());
    if (auto blocked = check_sensitive_path(path, "edit")) return error("Error: " + *blocked);
    if (auto refused = tracker.check_read_before_write(session_key, path, "edit")) return error(*refused);
    // Used for both the read and the write target, so the real place is judged by the same rule
    // each time it is opened.
    auto refusal = [&](const std::string& real) { return opened_place_refusal(real, "edit", path); };
    auto opened = open_for_reading(resolved->string(), refusal);
    if (!opened) {
        const PlaceFailure& f = opened.error();
        if (f.stage == PlaceFailure::Stage::refused) return error(f.refusal);
        if (f.error == ENOENT) return error(file_not_found_hint(path));
        if (f.error == EACCES) return error(permission_denied_hint(path, "edit"));
        return error("Error reading file: " + sys_error(f.error));
    }
    struct stat st {};
    if (::fstat(opened->fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return error("Error: " + path +
                     " is not a regular file (a pipe, socket or device); only regular files can be edited");
    }
    auto content = read_descriptor(opened->fd.get());
    if (!content) return error("Error reading file: " + sys_error(content.error()));
    // Reading replaces invalid bytes for display, but an edit refuses them: converted text written
    // back would change parts of the file that were not edited.
    if (!core::is_valid_utf8(*content)) return error("Error reading file: stream did not contain valid UTF-8");
    const std::string& text = *content;
    // The search runs on the raw content, so a CR that the read action drops from its line ends is
    // still present here and has to be matched.
    if (text.find(in.old_string) == std::string::npos) {
        return error("Error: old_string not found in file.\n\nSearched for:\n```\n" + in.old_string +
                     "\n```\n\nMake sure the string matches exactly, including whitespace and indentation.");
    }
    const std::size_t count = count_occurrences(text, in.old_string);
    // Several matches without replace_all are refused rather than taking the first, as nothing
    // tells which one was meant.
    if (count >= 2 && !in.replace_all) {
        return error(fmt::format(
            "Error: old_string appears {} times in file. Use replace_all=true to replace all, or make the search "
            "string more specific.",
            count));
    }
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // Copies the text between matches and puts new_string in place of each. Changing "-" to "+" in
    // "a-b-c" appends "a+", then "b+", and the tail "c" follows after the loop. The search goes on
    // in the old text, so a new_string that contains old_string is not replaced again.
    while (true) {
        const std::size_t hit = text.find(in.old_string, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out += in.new_string;
        pos = hit + in.old_string.size();
        if (!in.replace_all) break;
    }
    out.append(text, pos, std::string::npos);
    // false, unlike in write: the file was just read, so there is no folder to make.
    auto target = open_write_target(resolved->string(), false, refusal);
    if (!target) {
        if (target.error().stage == PlaceFailure::Stage::refused) return error(target.error().refusal);
        return error("Error writing file: " + sys_error(target.error().error));
    }
    if (auto failed = write_replacing(*target, out)) return error("Error writing file: " + sys_error(*failed));
    if (auto mtime = file_mtime_ms(path)) tracker.record_read(session_key, path, *mtime);
    ToolResult r = tool_result_ok(
        in.replace_all && count >= 2 ? fmt::format("Replaced {} occurrences in {}", count, path) : "Edited " + path);
    with_document_path(r, path);
    return r;
}

// Names that glob neither lists nor enters when they are directories. The base itself is not
// tested, so a search that starts inside a dot directory still works.
bool skipped_walk_dir(const std::string& name) {
    return (!name.empty() && name[0] == '.') || name == "node_modules" || name == "vendor" || name == "target" ||
           name == "__pycache__";
}

// Settles a base folder and a pattern, joins them into one full pattern, and tests the entries
// under the base against it. Finding nothing is a normal result, not an error. Matches are sorted
// by time before the limit is applied.
ToolResult glob_action(const FileInput& in) {
    std::string pattern = !in.pattern.empty() ? in.pattern : in.glob;
    std::string base;
    bool listing = false;
    if (!pattern.empty()) {
        if (!in.path.empty()) {
            base = expand_path_text(in.path);
        } else {
            std::error_code ec;
            auto cwd = fs::current_path(ec);
            base = ec ? std::string(".") : core::to_utf8_lossy(cwd.string());
        }
    } else {
        const std::string p = expand_path_text(in.path);
        if (p.find_first_of("*?{") != std::string::npos) {
            std::vector<std::string> parts;
            std::size_t i = 0;
            while (true) {
                const auto j = p.find('/', i);
                parts.push_back(p.substr(i, j == std::string::npos ? std::string::npos : j - i));
                if (j == std::string::npos) break;
                i = j + 1;
            }
            std::size_t k = 0;
            while (k < parts.size() && parts[k].find_first_of("*?{") == std::string::npos) ++k;
            auto join = [&](std::size_t from, std::size_t to) {
                std::string s;
                for (std::size_t x = from; x < to; ++x) {
                    if (x > from) s += "/";
                    s += parts[x];
                }
                return s;
            };
            base = k == 0 ? "." : join(0, k);
            if (base.empty()) base = "/";
            pattern = join(k, parts.size());
        } else if (!p.empty() && fs::is_directory(p)) {
            base = p;
            pattern = "*";
            listing = true;
        } else {
            return missing("glob", "pattern");
        }
    }
    if (auto blocked = check_sensitive_path(base, "read")) return error("Error: " + *blocked);
    const std::uint64_t limit = positive_count(in.limit);
    const std::uint64_t cap = limit > 0 ? limit : kDefaultGlobCap;

    std::string full;
    const bool deep = pattern.find("**") != std::string::npos;
    if (!deep) {
        full = (fs::path(base) / pattern).string();
    } else if (pattern.starts_with("/")) {
        full = pattern;
    } else {
        std::string b = base;
        while (!b.empty() && b.back() == '/') b.pop_back();
        full = b + "/" + pattern;
    }
    auto no_files = [&] {
        return tool_result_ok(fmt::format(
            "No files found matching \"{}\" in {}. This is not an error — no files match this pattern in this "
            "directory. Try a different pattern or path.",
            pattern, base));
    };
    auto matcher = GlobMatcher::compile(full);
    if (!matcher) return no_files();

    std::vector<std::string> found;
    bool stopped = false;
    std::error_code ec;
    // If the base can't be opened, ec is set, the loop is skipped and the answer is the "no files"
    // text.
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        std::error_code tec;
        // A link to a directory is treated like a file: it can match, but it is not walked into,
        // which also avoids loops.
        const bool is_dir = entry.is_directory(tec) && !entry.is_symlink(tec);
        const std::string name = core::to_utf8_lossy(entry.path().filename().string());
        bool descend = deep;
        if (is_dir && skipped_walk_dir(name)) {
            descend = false;
        } else {
            // Collects up to one match more than the cap, enough to know that the list is cut
            // without walking the rest. With a cap of 100, the walk ends at the next entry after
            // 101 matches.
            if (found.size() > cap) {
                stopped = true;
                break;
            }
            const std::string text = core::to_utf8_lossy(entry.path().string());
            // A match that is a credential file (also through a link) is
            // left out.
            if (matcher->matches(text) && !check_sensitive_path(text, "read")) found.push_back(text);
        }
        // Must come before the increment, which is what enters the directory. Patterns without
        // "**" therefore look only at the base's direct entries.
        if (is_dir && !descend) it.disable_recursion_pending();
        it.increment(ec);
        while (ec && it != end) {  // an unreadable entry is skipped
            ec.clear();
            it.increment(ec);
        }
    }
    // Covers the case where the extra match was the last entry, so that the loop ended before its
    // own check could see it.
    if (found.size() > cap) stopped = true;

    struct Entry {
        std::string path;
        std::int64_t secs;
    };
    std::vector<Entry> kept;
    for (auto& f : found) {
        struct stat st {};
        // stat follows links, so dangling links and files removed since the walk drop out here.
        // The count in the result can therefore be lower than the number of matches.
        if (::stat(f.c_str(), &st) != 0) continue;
        kept.push_back({std::move(f), std::max<std::int64_t>(0, st.st_mtim.tv_sec)});
    }
    if (kept.empty()) return no_files();
    // Newest first, with walk order kept for equal seconds. When the walk was stopped early, these
    // are the newest of the matches collected, not of the whole tree.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.secs > b.secs; });

    std::string text;
    if (stopped && kept.size() > cap) {
        text = fmt::format("Found more than {} files matching \"{}\" (showing first {}, results truncated)", cap,
                           pattern, cap);
    } else {
        text = fmt::format("Found {} files matching \"{}\"", kept.size(), pattern);
        if (kept.size() > cap) text += fmt::format(" (showing first {}, results truncated)", cap);
    }
    text += "\n\n";
    const fs::path base_path(base);
    for (std::size_t i = 0; i < kept.size() && i < cap; ++i) {
        if (i > 0) text += "\n";
        const fs::path fp(kept[i].path);
        auto rel = fp.lexically_relative(base_path);
        const std::string r = rel.string();
        // Paths are shown relative to the base; the full path stands in when there is no relative
        // form or it begins with "..".
        text += (!r.empty() && !r.starts_with("..")) ? core::to_utf8_lossy(r) : kept[i].path;
    }
    if (listing)
        text +=
            "\n\nTo filter by type, add pattern: "
            R"(os(action: "glob", pattern: "*.json", path: "."))";
    return tool_result_ok(std::move(text));
}

// Turns the request into GrepParams and leaves the search to grep_search. Here pattern is the text
// to look for and glob the file filter, whereas glob_action takes glob as a substitute for
// pattern. An empty filter is left unset rather than passed on as "".
ToolResult grep_action(const FileInput& in) {
    if (in.pattern.empty()) return missing("grep", "pattern");
    GrepParams p;
    p.pattern = in.pattern;
    p.path = in.path.empty() ? std::string(".") : expand_path_text(in.path);
    if (!in.glob.empty()) p.glob = in.glob;
    p.case_insensitive = in.case_insensitive;
    const std::uint64_t limit = positive_count(in.limit), offset = positive_count(in.offset);
    p.limit = limit > 0 ? limit : kDefaultGrepLimit;
    p.offset = offset;
    p.output_mode = in.output_mode.empty() ? std::string("content") : in.output_mode;
    p.context_before = positive_count(in.context_before);
    p.context_after = positive_count(in.context_after);
    return grep_search(p);
}

}  // namespace

// Looks only behind the last slash, so the dot in "v1.2/notes" gives no extension. Only the last
// part counts: "a.tar.GZ" gives "gz".
std::string lower_extension(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    ext = core::ascii_lowercase(ext);
    return ext;
}

bool is_document_extension(std::string_view path) {
    // The array size has to equal the number of entries. A larger one would be filled up with
    // empty strings, and any path without an extension would then count as a document.
    static constexpr std::array<std::string_view, 21> kDocs = {"md",   "pdf",  "csv",  "xls",  "doc",  "ppt",  "png",
                                                               "jpg",  "gif",  "svg",  "mp4",  "mov",  "jsx",  "tsx",
                                                               "xlsx", "docx", "pptx", "html", "jpeg", "webp", "webm"};
    const std::string ext = lower_extension(path);
    return std::find(kDocs.begin(), kDocs.end(), ext) != kDocs.end();
}

// The header's extern declaration gives this constant external linkage; a namespace-level const
// would otherwise be local to this file. It opens with a blank line because it is appended to a
// result text.
const std::string_view kJsxWarning =
    "\n\nWARNING: this .html contains raw JSX (e.g. className=, <Component/>) with no transpiler, so it renders BLANK "
    "in a browser. To build an interactive React artifact, write the component as a .jsx file, then "
    "os(resource: \"file\", action: \"convert\", path: \"<file>.jsx\", to: \"html\"). Never put JSX or CDN-loaded "
    "React directly in a .html.";

// A plain text search, not a parse. An .html with className= gives true, the same text with a
// "text/babel" script gives false, and a .jsx file gives false whatever it holds.
bool needs_jsx_warning(std::string_view path, std::string_view written) {
    const std::string ext = lower_extension(path);
    if (ext != "html" && ext != "htm") return false;
    if (written.find("className=") == std::string_view::npos &&
        written.find("React.Fragment") == std::string_view::npos)
        return false;
    for (std::string_view marker : {"text/babel", "babel/standalone", "URL.createObjectURL"}) {
        if (written.find(marker) != std::string_view::npos) return false;
    }
    return true;
}

// Action names are matched exactly, case included. "list" and "ls" are further names for glob,
// though the error text does not mention them. Only read, write and edit are given the tracker, so
// searching never counts as having read a file.
ToolResult run_file_resource(ReadTracker& tracker, std::string_view session_key, const json& input) {
    auto decoded = read_file_input(input);
    if (!decoded) return error("invalid input: " + decoded.error().message());
    const FileInput& in = *decoded;
    if (in.action == "read") return read_action(tracker, session_key, in);
    if (in.action == "write") return write_action(tracker, session_key, in);
    if (in.action == "edit") return edit_action(tracker, session_key, in);
    if (in.action == "glob" || in.action == "list" || in.action == "ls") return glob_action(in);
    if (in.action == "grep") return grep_action(in);
    return error("Unknown action: " + in.action + " (valid: read, write, edit, glob, grep)");
}

}  // namespace orvo::tools::os
