/*
 * Cuts incoming chunks into lines, holding an unfinished one in buf_ until a later feed() brings
 * its "\n" or finish() hands it over at the end. Once overflowed_ is set, neither method delivers
 * anything more.
 */
#include "mcp/line_framer.h"

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::mcp {

bool LineFramer::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line) {
    if (overflowed_) return false;
    while (!bytes.empty()) {
        auto nl = bytes.find('\n');
        std::string_view part = nl == std::string_view::npos ? bytes : bytes.substr(0, nl);
        // Counts the held part plus the new one, "\r" included but not "\n": with max_ 4, "abc"
        // held and "de\n" arriving makes 5 and fails.
        if (buf_.size() + part.size() > max_) {
            overflowed_ = true;
            buf_.clear();
            buf_.shrink_to_fit();
            return false;
        }
        if (nl == std::string_view::npos) {
            buf_.append(part);
            return true;
        }
        std::string_view line;
        // A line whole within this chunk goes out as a view of the caller's bytes; otherwise it
        // views buf_, so on_line must not keep it.
        if (buf_.empty()) {
            line = part;
        } else {
            buf_.append(part);
            line = buf_;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(line);
        buf_.clear();
        bytes.remove_prefix(nl + 1);
    }
    return true;
}

void LineFramer::finish(const std::function<void(std::string_view)>& on_line) {
    if (overflowed_ || buf_.empty()) return;
    std::string_view line = buf_;
    if (line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    buf_.clear();
}

LineVerdict check_stdio_line(std::string_view line) {
    if (!core::is_valid_utf8(line)) return LineVerdict::NotUtf8;
    if (core::trim_unicode(line).empty()) return LineVerdict::Blank;
    return LineVerdict::Message;
}

}  // namespace orvo::mcp
