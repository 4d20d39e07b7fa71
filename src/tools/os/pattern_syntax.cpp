/*
 * Copies a pattern in one left-to-right pass, swapping the short digit, word and space escapes for
 * Unicode property classes. The state it carries is whether it stands inside brackets, because an
 * escape needs brackets of its own outside a class and bare members inside one. Literal runs,
 * POSIX names and a leading ] are recognised so that their characters do not upset that state.
 */
#include "tools/os/pattern_syntax.h"

namespace orvo::tools::os {

namespace {

// Bare members without brackets, so the same text serves inside a class and, once wrapped, outside
// one. \p{Pc} brings in the underscore.
constexpr std::string_view kWordClass = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
// Tabs, line breaks and U+0085 are control characters outside \p{Z}, so they are listed by hand.
constexpr std::string_view kSpaceClass = "\\t\\n\\v\\f\\r\\x{85}\\p{Z}";

}  // namespace

std::string unicode_pattern(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    std::size_t class_start = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[i + 1];
            if (e == 'Q') {  // a literal run up to \E
                auto end = p.find("\\E", i + 2);
                const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i, stop - i));
                i = stop - 1;
                continue;
            }
            ++i;
            if (!in_class) {
                switch (e) {
                    case 'd':
                        out += "\\p{Nd}";
                        continue;
                    case 'D':
                        out += "\\P{Nd}";
                        continue;
                    case 'w':
                        out += "[" + std::string(kWordClass) + "]";
                        continue;
                    case 'W':
                        out += "[^" + std::string(kWordClass) + "]";
                        continue;
                    case 's':
                        out += "[" + std::string(kSpaceClass) + "]";
                        continue;
                    case 'S':
                        out += "[^" + std::string(kSpaceClass) + "]";
                        continue;
                    default:
                        break;
                }
            } else {
                // \D, \W and \S are kept as written here: a negated union such as [^...] cannot be
                // spelled as a member of another class.
                switch (e) {
                    case 'd':
                        out += "\\p{Nd}";
                        continue;
                    case 'w':
                        out += kWordClass;
                        continue;
                    case 's':
                        out += kSpaceClass;
                        continue;
                    default:
                        break;
                }
            }
            out += '\\';
            out += e;
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            class_start = i + 1;
            if (class_start < p.size() && p[class_start] == '^') {
                out += '^';
                ++i;
                ++class_start;
            }
            if (class_start < p.size() && p[class_start] == ']') {  // a leading ']' is literal
                out += ']';
                ++i;
            }
            continue;
        }
        // The ] of [:alpha:] must not end the class, or a \w after it would gain nested brackets.
        if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            auto end = p.find(":]", i + 2);
            if (end != std::string_view::npos) {
                out.append(p.substr(i, end + 2 - i));
                i = end + 1;
                continue;
            }
        }
        if (in_class && c == ']') in_class = false;
        out += c;
    }
    return out;
}

}  // namespace orvo::tools::os
