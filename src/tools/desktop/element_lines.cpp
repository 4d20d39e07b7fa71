#include "tools/desktop/element_lines.h"

#include <array>
#include <charconv>
#include <map>

#include "core/text.h"

namespace orvo::tools::desktop {

namespace {

// The first line of `text` (without its line feed) and what follows it.
std::pair<std::string_view, std::string_view> first_line(std::string_view text) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return {text, {}};
    return {text.substr(0, nl), text.substr(nl + 1)};
}

std::optional<std::uint64_t> read_count(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> read_signed(std::string_view s) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return std::nullopt;
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

ScanHeader parse_scan_header(std::string_view text) {
    ScanHeader h;
    h.rest = text;
    if (h.rest.starts_with("APP||")) {
        auto [line, after] = first_line(h.rest.substr(5));
        h.app = std::string(core::trim_unicode(line));
        h.rest = after;
    }
    if (h.rest.starts_with("WINDOWS||")) {
        auto [line, after] = first_line(h.rest.substr(9));
        h.window_count = read_count(core::trim_unicode(line));
        h.rest = after;
    }
    return h;
}

std::vector<SnapshotElement> parse_element_lines(std::string_view text) {
    std::vector<SnapshotElement> out;
    for (std::string_view raw : core::split_at(text, '\n')) {
        const std::string_view line = core::trim_unicode(raw);
        if (line.empty()) continue;
        const auto a = line.find("||");
        if (a == std::string_view::npos) continue;
        const auto b = line.find("||", a + 2);
        if (b == std::string_view::npos) continue;
        SnapshotElement e;
        e.role = std::string(core::trim_unicode(line.substr(0, a)));
        e.label = std::string(core::trim_unicode(line.substr(a + 2, b - a - 2)));
        std::vector<std::int64_t> bounds;
        for (std::string_view piece : core::split_at(core::trim_unicode(line.substr(b + 2)), ','))
            if (auto v = read_signed(core::trim_unicode(piece))) bounds.push_back(*v);
        if (bounds.size() == 4) {
            e.x = bounds[0];
            e.y = bounds[1];
            e.width = bounds[2];
            e.height = bounds[3];
        }
        const char code = element_role_code(e.role);
        e.actionable = code == 'B' || code == 'T' || code == 'L' || code == 'M';
        out.push_back(std::move(e));
    }
    return out;
}

char element_role_code(std::string_view role) {
    struct Row {
        std::array<std::string_view, 4> words;
        char code;
    };
    static constexpr std::array<Row, 7> kRows{{
        {{"button", "checkbox", "radio", "popup"}, 'B'},
        {{"textfield", "textarea", "searchfield", "combobox"}, 'T'},
        {{"link", "", "", ""}, 'L'},
        {{"statictext", "heading", "label", ""}, 'S'},
        {{"image", "", "", ""}, 'I'},
        {{"group", "list", "table", "outline"}, 'G'},
        {{"menu", "", "", ""}, 'M'},
    }};
    const std::string lower = core::lowercase_unicode(role);
    for (const auto& row : kRows)
        for (std::string_view w : row.words)
            if (!w.empty() && lower.find(w) != std::string::npos) return row.code;
    return 'X';
}

void assign_element_ids(std::vector<SnapshotElement>& elements) {
    std::map<char, unsigned> counters;
    for (auto& e : elements) {
        const char code = element_role_code(e.role);
        e.id = code + std::to_string(++counters[code]);
    }
}

}  // namespace orvo::tools::desktop
