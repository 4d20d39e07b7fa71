/*
 * Cleans reply text in two ways: line by line, rebuilding it from the lines a predicate takes, or
 * in place, erasing spans of Markdown. The placeholder filter is the line loop with a negated
 * test.
 */
#include "server/chat/reply_text.h"

#include <vector>

#include "core/text.h"

namespace orvo::server {

bool is_working_placeholder(std::string_view line) {
    auto t = core::trim_unicode(line);
    // The shortest match is "_Working_": the opening underscore cannot also serve as the closing
    // one.
    return t.size() >= 8 && t.starts_with("_Working") && t.ends_with("_");
}

std::string keep_lines(std::string_view text, const std::function<bool(std::string_view)>& keep) {
    std::string out;
    bool first = true;
    std::size_t start = 0;
    // A line feed at the very end opens no further line, so `keep` sees one line for "a\n", not
    // two.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (keep(line)) {
            if (!first) out += '\n';
            out += line;
            first = false;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string(core::trim_unicode(out));
}

std::string strip_working_placeholders(std::string_view text) {
    return keep_lines(text, [](std::string_view line) { return !is_working_placeholder(line); });
}

void strip_local_image_links(std::string& text) {
    std::size_t from = 0;
    while (true) {
        auto bang = text.find("![", from);
        if (bang == std::string::npos) return;
        auto mid = text.find("](", bang + 2);
        // Without a "](" from here on, no later link can be complete either, so the whole scan
        // ends.
        if (mid == std::string::npos) return;
        auto close = text.find(')', mid + 2);
        if (close == std::string::npos) return;
        std::string_view target(text.data() + mid + 2, close - mid - 2);
        if (target.empty() || !(target.starts_with("/") || target.starts_with("file://"))) {
            from = close + 1;  // a web link stays; later ones are still looked at
            continue;
        }
        std::size_t cut_from = bang;
        std::size_t cut_to = close + 1;
        if (cut_from > 0 && text[cut_from - 1] == '\n') --cut_from;
        if (cut_to < text.size() && text[cut_to] == '\n') ++cut_to;
        text.erase(cut_from, cut_to - cut_from);
        // What followed the link has moved down to the cut, so a link right behind it is found
        // next.
        from = cut_from;
    }
}

}  // namespace orvo::server
