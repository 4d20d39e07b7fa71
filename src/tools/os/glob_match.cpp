/*
 * Turns a glob into an RE2 expression in one left-to-right pass and keeps the compiled result for
 * matching whole strings. The translator calls itself for each brace alternative and shares one
 * position with its caller, so each level continues where the inner one stopped. Copies of a
 * matcher share the same compiled expression.
 */
#include "tools/os/glob_match.h"

#include <string>

#include <re2/re2.h>

namespace orvo::tools::os {

namespace {

// Quoting byte by byte also works for UTF-8 text, since QuoteMeta leaves bytes above 127 as they
// are.
void append_literal(std::string& out, char c) {
    const std::string s(1, c);
    out += RE2::QuoteMeta(s);
}

// Translates pattern[i..] up to `stop` (a '}' or ',' of the enclosing brace
// when `in_brace`); false on a malformed pattern.
bool translate(std::string_view p, std::size_t& i, std::string& out, bool in_brace) {
    while (i < p.size()) {
        const char c = p[i];
        if (in_brace && (c == '}' || c == ',')) return true;
        if (c == '\\') {
            if (i + 1 >= p.size()) return false;
            append_literal(out, p[i + 1]);
            i += 2;
        } else if (c == '*') {
            if (i + 1 < p.size() && p[i + 1] == '*') {
                const bool at_start = i == 0 || p[i - 1] == '/';
                const bool then_slash = i + 2 < p.size() && p[i + 2] == '/';
                if (at_start && then_slash) {
                    out += "(?:.*/)?";
                    i += 3;
                } else {
                    out += ".*";
                    i += 2;
                }
            } else {
                out += ".*";
                ++i;
            }
        } else if (c == '?') {
            out += ".";
            ++i;
        } else if (c == '[') {
            std::size_t j = i + 1;
            std::string cls = "[";
            if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
                cls += '^';
                ++j;
            }
            bool first = true;
            bool closed = false;
            while (j < p.size()) {
                const char d = p[j];
                // A "]" in first place is a literal member, so "[]a]" matches "]" or "a". A "-" is
                // copied unescaped, which keeps ranges working: "[!a-c]" becomes "[^a-c]".
                if (d == ']' && !first) {
                    closed = true;
                    break;
                }
                if (d == '\\' || d == '[' || d == ']' || d == '^') cls += '\\';
                cls += d;
                first = false;
                ++j;
            }
            if (!closed) return false;
            out += cls + "]";
            i = j + 1;
        } else if (c == '{') {
            ++i;
            out += "(?:";
            // The inner call returns with i on the "," or "}" that ended the alternative: "{cc,h}"
            // becomes "(?:cc|h)".
            while (true) {
                if (!translate(p, i, out, true)) return false;
                if (i >= p.size()) return false;
                if (p[i] == ',') {
                    out += "|";
                    ++i;
                    continue;
                }
                ++i;  // '}'
                break;
            }
            out += ")";
        } else {
            append_literal(out, c);
            ++i;
        }
    }
    // Running out of text is the normal end at the top level but an unclosed brace inside one.
    return !in_brace;
}

}  // namespace

std::optional<GlobMatcher> GlobMatcher::compile(std::string_view pattern) {
    std::string rx;
    std::size_t i = 0;
    if (!translate(pattern, i, rx, false)) return std::nullopt;
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_dot_nl(true);
    auto re = std::make_shared<RE2>("(?s:" + rx + ")", opts);
    if (!re->ok()) return std::nullopt;
    GlobMatcher m;
    m.re_ = std::move(re);
    return m;
}

// FullMatch anchors both ends, so "*.h" does not match "a.hpp". It dereferences re_, which compile
// sets before it hands out a matcher.
bool GlobMatcher::matches(std::string_view text) const { return RE2::FullMatch(text, *re_); }

}  // namespace orvo::tools::os
