#include "server/chat/chat_markdown.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "core/random.h"
#include "render/markdown_parser.h"

namespace orvo::server {

namespace {

std::string render(std::string_view markdown, SoftBreaks breaks) {
    // No unsafe option: raw HTML and dangerous link targets are dropped.
    const render::MarkdownTree tree(markdown);
    if (!tree.root()) return {};
    const int options = render::markdown_options() | (breaks == SoftBreaks::line_breaks ? CMARK_OPT_HARDBREAKS : 0);
    char* html = cmark_render_html(tree.root(), options, cmark_parser_get_syntax_extensions(tree.parser()));
    if (!html) return {};
    std::string out(html);
    std::free(html);
    return out;
}

// ---- tables past the bounds ----
//
// The table extension parses a row in time that grows with the square of
// its cells, and it parses as a row every line of the paragraph a delimiter
// row follows, table or not. One pass over the lines finds each place where
// it would do that (a delimiter row after a non-blank line) and estimates the
// cells it would parse. Where they are past the bounds, the lines from the
// header row to the table's end are replaced by a marker word on a line of
// its own, and the marker in the HTML by those lines, escaped: in
// <pre><code> where the marker became a paragraph, as they are where it fell
// into a code block (a table quoted in code stays code).

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The length of the markers of the containers a line may sit in: indentation
// and block quote markers.
std::size_t container_prefix_length(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '>')) ++i;
    return i;
}

// A line that may open or close a code fence (three backticks or tildes),
// which ends a table.
bool is_fence(std::string_view rest) {
    return rest.size() >= 3 && (rest[0] == '`' || rest[0] == '~') && rest[1] == rest[0] && rest[2] == rest[0];
}

// The cells a row parser finds on a line: it is split at each pipe not
// escaped by a backslash, a leading and a trailing pipe excepted.
std::size_t row_cells(std::string_view rest) {
    std::string_view s = trim(rest);
    std::size_t pipes = 0;
    bool escaped = false;
    bool trailing = false;
    for (char c : s) {
        trailing = false;
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '|') {
            ++pipes;
            trailing = true;
        }
    }
    std::size_t cells = pipes + 1;
    if (!s.empty() && s.front() == '|' && cells > 1) --cells;
    if (trailing && cells > 1) --cells;
    return cells;
}

// The columns of a delimiter row ("| --- | :-: |"), or 0 when the line is not one.
std::size_t delimiter_columns(std::string_view rest) {
    std::string_view s = trim(rest);
    if (s.find('|') == std::string_view::npos) return 0;
    if (s.front() == '|') s.remove_prefix(1);
    if (!s.empty() && s.back() == '|') s.remove_suffix(1);
    std::size_t columns = 0;
    while (true) {
        const std::size_t bar = s.find('|');
        std::string_view cell = trim(s.substr(0, bar));
        if (!cell.empty() && cell.front() == ':') cell.remove_prefix(1);
        if (!cell.empty() && cell.back() == ':') cell.remove_suffix(1);
        if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos) return 0;
        ++columns;
        if (bar == std::string_view::npos) return columns;
        s.remove_prefix(bar + 1);
    }
}

// Lines from `begin` to `end` (offsets into the text) to be shown as written.
struct Region {
    std::size_t begin;
    std::size_t end;
    std::string_view prefix;  // the container markers of the first line
};

// The regions of the tables past the bounds, in text order.
std::vector<Region> unbounded_tables(std::string_view text) {
    struct Line {
        std::size_t begin;  // offset of the first character
        std::size_t end;    // offset after the line break (or the text's end)
        std::string_view text;
        std::string_view rest;  // after the container markers
    };
    auto line_at = [&](std::size_t begin) {
        const std::size_t nl = text.find('\n', begin);
        const std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
        Line l{begin, nl == std::string_view::npos ? text.size() : nl + 1, text.substr(begin, stop - begin), {}};
        l.rest = l.text.substr(container_prefix_length(l.text));
        return l;
    };

    std::vector<Region> regions;
    std::size_t budget_used = 0;
    // The paragraph so far: every line of it is parsed as a row when a
    // delimiter row follows.
    std::optional<Line> last;  // its last line
    std::size_t paragraph_cells = 0;
    std::size_t paragraph_widest = 0;
    auto end_paragraph = [&] {
        last.reset();
        paragraph_cells = 0;
        paragraph_widest = 0;
    };

    std::size_t pos = 0;
    while (pos < text.size()) {
        const Line line = line_at(pos);
        pos = line.end;
        if (trim(line.rest).empty() || is_fence(line.rest)) {
            end_paragraph();
            continue;
        }
        const std::size_t columns = last ? delimiter_columns(line.rest) : 0;
        if (columns == 0) {
            const std::size_t cells = row_cells(line.rest);
            paragraph_cells += cells;
            paragraph_widest = std::max(paragraph_widest, cells);
            last = line;
            continue;
        }

        // A table from `last` (its header row) on: the body runs to a blank
        // line, a code fence or the end, each row padded to the columns.
        std::size_t cells = paragraph_cells;
        std::size_t widest = std::max(paragraph_widest, columns);
        std::size_t end = line.end;
        while (pos < text.size()) {
            const Line row = line_at(pos);
            if (trim(row.rest).empty() || is_fence(row.rest)) break;
            const std::size_t n = row_cells(row.rest);
            cells += std::max(columns, n);
            widest = std::max(widest, n);
            end = pos = row.end;
        }
        const bool within = widest <= k_markdown_table_max_columns && cells <= k_markdown_table_max_cells &&
                            budget_used + cells <= k_markdown_message_max_table_cells;
        if (within) {
            budget_used += cells;
        } else {
            const Region r{last->begin, end, last->text.substr(0, last->text.size() - last->rest.size())};
            // Tables apart only by blank lines share one block: thousands of
            // small blocks cost the renderer more than one large one.
            if (!regions.empty() && regions.back().prefix == r.prefix &&
                text.substr(regions.back().end, r.begin - regions.back().end).find_first_not_of(" \t\r\n>") ==
                    std::string_view::npos) {
                regions.back().end = r.end;
            } else {
                regions.push_back(r);
            }
        }
        end_paragraph();
    }
    return regions;
}

void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
}

// The lines of a region as shown: each without the container markers its
// first line has, the last without its line break.
std::string region_text(std::string_view text, const Region& r) {
    std::string out;
    for (std::size_t at = r.begin; at < r.end;) {
        std::size_t nl = text.find('\n', at);
        std::size_t stop = nl == std::string_view::npos || nl >= r.end ? r.end : nl + 1;
        std::string_view line = text.substr(at, stop - at);
        if (line.starts_with(r.prefix)) line.remove_prefix(r.prefix.size());
        out.append(line);
        at = stop;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A word found nowhere in `text`, which the renderer passes through as it is.
std::string marker_for(std::string_view text) {
    while (true) {
        std::string marker = "orvotable" + core::random_hex(16) + "x";
        if (text.find(marker) == std::string_view::npos) return marker;
    }
}

}  // namespace

std::string markdown_to_html(std::string_view markdown, SoftBreaks breaks) {
    const std::vector<Region> regions = unbounded_tables(markdown);
    if (regions.empty()) return render(markdown, breaks);

    // Each region becomes a paragraph of one marker word, numbered.
    const std::string marker = marker_for(markdown);
    auto marker_of = [&](std::size_t i) { return marker + std::to_string(i) + "x"; };
    std::string text;
    text.reserve(markdown.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        text.append(markdown.substr(copied, r.begin - copied));
        text.append(r.prefix).append("\n").append(r.prefix).append(marker_of(i)).append("\n");
        text.append(r.prefix).append("\n");
        copied = r.end;
    }
    text.append(markdown.substr(copied));
    const std::string html = render(text, breaks);

    std::string out;
    out.reserve(html.size() + markdown.size() / 4);
    std::size_t at = 0;
    while (true) {
        const std::size_t found = html.find(marker, at);
        if (found == std::string::npos) break;
        const std::size_t number_end = html.find('x', found + marker.size());
        const std::size_t i = std::strtoull(html.c_str() + found + marker.size(), nullptr, 10);
        if (number_end == std::string::npos || i >= regions.size()) break;  // never: the marker is ours
        const std::string shown = region_text(markdown, regions[i]);
        const bool paragraph = found >= at + 3 && html.compare(found - 3, 3, "<p>") == 0 &&
                               html.compare(number_end + 1, 4, "</p>") == 0;
        if (paragraph) {
            out.append(html, at, found - 3 - at);
            out.append("<pre><code>");
            append_escaped(out, shown);
            out.append("\n</code></pre>");
            at = number_end + 1 + 4;
        } else {
            out.append(html, at, found - at);
            append_escaped(out, shown);
            at = number_end + 1;
        }
    }
    out.append(html, at, std::string::npos);
    return out;
}

namespace {

bool holds(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool holds_ignoring_case(std::string_view text, std::string_view lower) {
    const auto it = std::search(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
    return it != text.end();
}

// Texts the interface's renderer may show otherwise: raw HTML, mentions and
// <address> links ("<"); bare addresses and mail addresses it turns into
// links; task list boxes; links with a scheme (the two drop different ones);
// character references (its renderer keeps some the browser reads
// differently); NUL characters.
bool left_to_the_interface(std::string_view text) {
    using namespace std::string_view_literals;
    if (text.find_first_of("<@\0"sv) != std::string_view::npos) return true;
    if (holds(text, "://") || holds_ignoring_case(text, "www.")) return true;
    if (holds(text, "[ ]") || holds(text, "[x]") || holds(text, "[X]")) return true;
    if (holds(text, "]") && holds(text, ":")) return true;
    return holds(text, "&") && holds(text, ";");
}

}  // namespace

std::optional<std::string> user_message_html(std::string_view text) {
    if (left_to_the_interface(text)) return std::nullopt;
    return markdown_to_html(text, SoftBreaks::line_breaks);
}

}  // namespace orvo::server
