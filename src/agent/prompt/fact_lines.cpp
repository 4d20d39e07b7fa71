#include "agent/prompt/fact_lines.h"

#include <locale.h>
#include <wctype.h>

#include <map>

#include <re2/re2.h>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent::prompt {
namespace {

// RE2's \w is ASCII only; categories take Unicode letters and digits.
const re2::RE2& fact_pattern() {
    static const re2::RE2 re(R"(^(?:(?P<key>[^:]+):\s*)?\[(?P<cat>[\p{L}\p{N}_]+)\]\s*(?P<fact>.+)$)");
    return re;
}

// The category with its first character upper-cased (the C library's
// Unicode tables, whatever the process locale).
std::string heading_name(const std::string& category) {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    char32_t cp = 0;
    const std::size_t len = core::decode_utf8_char(category, 0, cp);
    if (len == 0 || loc == static_cast<locale_t>(0)) return category;
    std::string out;
    core::append_utf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)));
    out += category.substr(len);
    return out;
}

}  // namespace

std::string parse_fact_line(const std::vector<std::string>& lines) {
    if (lines.empty()) return {};
    std::map<std::string, std::vector<std::string>> groups;  // byte order of the names
    for (const auto& line : lines) {
        std::string key, cat, fact;
        // A line feed anywhere keeps the line whole.
        const bool tagged =
            line.find('\n') == std::string::npos && re2::RE2::FullMatch(line, fact_pattern(), &key, &cat, &fact);
        if (!tagged) {
            groups["general"].push_back(line);
        } else if (!key.empty()) {
            groups[cat].push_back(key + ": " + fact);
        } else {
            groups[cat].push_back(fact);
        }
    }
    std::string out;
    if (groups.size() == 1 && groups.begin()->first == "general") {
        for (const auto& e : groups.begin()->second) out += (out.empty() ? "- " : "\n- ") + e;
        return out;
    }
    for (const auto& [cat, entries] : groups) {
        out += "### " + heading_name(cat) + "\n";
        for (const auto& e : entries) out += "- " + e + "\n";
        out += "\n";
    }
    // The text opens with "###", so trimming both ends trims the end.
    return std::string(core::trim_unicode(out));
}

}  // namespace orvo::agent::prompt
