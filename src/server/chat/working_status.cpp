/*
 * Walks a text line by line on demand and leaves out the status lines. Each call to next() cuts
 * one piece off the front of rest_, and done_ records that none is left; nothing is copied.
 */
#include "server/chat/working_status.h"

#include "core/text.h"


namespace orvo::server {

bool is_working_status_line(std::string_view line) {
    std::string_view t = core::trim_unicode(line);
    return t.size() >= 8 && t.starts_with("_Working") && t.ends_with('_');
}

std::optional<std::string_view> WorkingLineFilter::next() {
    while (!done_) {
        std::string_view line;
        std::size_t nl = rest_.find('\n');
        if (nl == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            // The last piece has no line break but is still tested and returned below.
            done_ = true;
        } else {
            line = rest_.substr(0, nl);
            rest_.remove_prefix(nl + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            // Nothing after the last line break: no further line.
            if (rest_.empty()) done_ = true;
        }
        if (!is_working_status_line(line)) return line;
    }
    return std::nullopt;
}

}  // namespace orvo::server
