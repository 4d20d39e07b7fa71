/*
 * Decides whether a semantic version satisfies a requirement such as ">=1.2, <2". The version text
 * becomes a Version, and the requirement becomes a list of Comparators that must all hold. Each
 * comparator is tested by building bounds from its parts and ordering them against the version
 * with compare. A last rule in version_meets limits which pre-releases may match. Parsing failures
 * travel up as nullopt, so callers can tell bad input from a plain mismatch.
 */
#include "tools/skills/semver.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace orvo::tools {
namespace {

// An empty pre means a release; otherwise it holds the dot-separated identifiers, so "1.0.0-rc.1"
// gives {"rc", "1"}. Build metadata is not kept and so never affects ordering.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Rejects an empty part, a leading zero ("01", though "0" is fine) and a value too large for 64
// bits.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

bool ident_ok(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    // Leading zeros are barred only for all-digit identifiers: "01" fails, "0a" passes.
    // compare_pre relies on this when it compares lengths.
    if (is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    return true;
}

// Splits on dots and checks each piece, so an empty piece, as in "rc..1" or a trailing dot, fails
// the whole list.
std::optional<std::vector<std::string>> pre_release(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!ident_ok(id)) return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::optional<Version> parse_version(std::string_view s) {
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        auto build = s.substr(plus + 1);
        if (!pre_release(build)) {
            // Build identifiers may have leading zeros; check the characters only.
            if (build.empty()) return std::nullopt;
        }
        // The build part is cut before looking for '-', because it may contain one: in "1.0.0+a-b"
        // the dash does not start a pre-release.
        s = s.substr(0, plus);
    }
    Version v;
    // The first dash ends the numbers; later ones belong to the identifiers, so "1.0.0-a-b" has
    // the single identifier "a-b".
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        auto pre = pre_release(s.substr(dash + 1));
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        s = s.substr(0, dash);
    }
    auto d1 = s.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    auto d2 = s.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    auto a = number(s.substr(0, d1)), b = number(s.substr(d1 + 1, d2 - d1 - 1)), c = number(s.substr(d2 + 1));
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() && b.empty()) return 0;
    // A release ranks above its own pre-releases: 1.0.0 is greater than 1.0.0-rc.
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool na = is_digits(a[i]), nb = is_digits(b[i]);
        if (na && nb) {
            // Numbers are compared as text, so their size is unlimited. Without leading zeros the
            // longer one is larger: "2" is below "10" by length, and equal lengths compare digit
            // by digit.
            if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        } else if (na != nb) {
            // A numeric identifier ranks below one with letters, so 1.0.0-1 comes before
            // 1.0.0-alpha.
            return na ? -1 : 1;
        } else if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    if (a.size() == b.size()) return 0;
    // When all shared identifiers are equal, the longer list is higher: "rc" is below "rc.1".
    return a.size() < b.size() ? -1 : 1;
}

int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return compare_pre(a.pre, b.pre);
}

enum class Op { eq, gt, ge, lt, le, tilde, caret };

// One condition of a requirement. A missing minor or patch means it was omitted or a wildcard, and
// matches then covers a range. The parser sets patch only with minor, and pre only with patch.
struct Comparator {
    Op op = Op::caret;
    std::uint64_t major = 0;
    std::optional<std::uint64_t> minor, patch;
    std::vector<std::string> pre;
};

bool is_wild(std::string_view s) { return s == "*" || s == "x" || s == "X"; }

std::optional<Comparator> parse_comparator(std::string_view s) {
    Comparator c;
    bool explicit_op = true;
    // The two-character operators are tested first; otherwise ">=" would be read as ">" and leave
    // "=" in front of the number.
    if (s.starts_with(">=")) c.op = Op::ge, s.remove_prefix(2);
    else if (s.starts_with("<=")) c.op = Op::le, s.remove_prefix(2);
    else if (s.starts_with(">")) c.op = Op::gt, s.remove_prefix(1);
    else if (s.starts_with("<")) c.op = Op::lt, s.remove_prefix(1);
    else if (s.starts_with("=")) c.op = Op::eq, s.remove_prefix(1);
    else if (s.starts_with("~")) c.op = Op::tilde, s.remove_prefix(1);
    else if (s.starts_with("^")) c.op = Op::caret, s.remove_prefix(1);
    else explicit_op = false;
    s = trim(s);
    std::string_view pre;
    if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.empty() || parts.size() > 3) return std::nullopt;
    auto major = number(parts[0]);
    if (!major) return std::nullopt;
    c.major = *major;
    bool wild_end = false;
    if (parts.size() >= 2) {
        // A wildcard leaves the field unset, like an omitted part. After one, only another
        // wildcard may follow: "1.*.*" parses, "1.*.3" does not.
        if (is_wild(parts[1])) wild_end = true;
        else if (auto m = number(parts[1])) c.minor = *m;
        else return std::nullopt;
    }
    if (parts.size() == 3) {
        if (is_wild(parts[2])) wild_end = true;
        else if (c.minor) {
            if (auto p = number(parts[2])) c.patch = *p;
            else return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!pre.empty()) {
        if (!c.patch) return std::nullopt;
        auto p = pre_release(pre);
        if (!p) return std::nullopt;
        c.pre = std::move(*p);
    }
    // Without an operator, a wildcard keeps to the parts written: "1.2.*" stays within 1.2, while
    // a bare "1.2" remains a caret and reaches up to 2.0.0.
    if (!explicit_op && wild_end) c.op = Op::eq;
    return c;
}

Version at(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return Version{a, b, c, {}}; }

// Missing parts count as zero in low; exact adds the comparator's pre-release and is used where
// the patch is given.
bool matches(const Comparator& c, const Version& v) {
    const Version low = at(c.major, c.minor.value_or(0), c.patch.value_or(0));
    Version exact = low;
    exact.pre = c.pre;
    auto ge = [&](const Version& x) { return compare(v, x) >= 0; };
    auto lt = [&](const Version& x) { return compare(v, x) < 0; };
    auto next_minor = at(c.major, c.minor.value_or(0) + 1, 0);
    auto next_major = at(c.major + 1, 0, 0);
    // An upper bound excludes the bound's pre-releases as well.
    auto below = [&](Version x) {
        // "0" is the lowest pre-release identifier, so with the bound 2.0.0 the limit becomes
        // 2.0.0-0 and 2.0.0-rc is excluded along with 2.0.0.
        x.pre = {"0"};
        return lt(x);
    };
    switch (c.op) {
    case Op::eq:
        if (c.patch) return compare(v, exact) == 0;
        if (c.minor) return ge(low) && below(next_minor);
        return ge(low) && below(next_major);
    case Op::gt:
        if (c.patch) return compare(v, exact) > 0;
        // A partial version stands for its whole range, so ">1.2" starts at 1.3.0 and 1.2.9 does
        // not match.
        if (c.minor) return ge(next_minor);
        return ge(next_major);
    case Op::ge:
        return ge(c.patch ? exact : low);
    case Op::lt:
        return c.patch ? lt(exact) : below(low);
    case Op::le:
        if (c.patch) return compare(v, exact) <= 0;
        // The whole range is included: "<=1.2" accepts 1.2.9 and stops before 1.3.0.
        if (c.minor) return below(next_minor);
        return below(next_major);
    case Op::tilde:
        // With a minor given, tilde lets only the patch grow: "~1.2.3" accepts 1.2.9 but not
        // 1.3.0.
        if (c.patch) return ge(exact) && below(next_minor);
        if (c.minor) return ge(low) && below(next_minor);
        return ge(low) && below(next_major);
    case Op::caret:
        if (c.patch) {
            // Caret holds the leftmost nonzero part fixed: "^1.2.3" ends before 2.0.0, "^0.2.3"
            // before 0.3.0 and "^0.0.3" before 0.0.4. Reading *c.minor relies on patch never being
            // set without it.
            if (c.major > 0) return ge(exact) && below(next_major);
            if (*c.minor > 0) return ge(exact) && below(next_minor);
            return ge(exact) && below(at(0, 0, *c.patch + 1));
        }
        if (c.minor) {
            if (c.major > 0) return ge(low) && below(next_major);
            return ge(low) && below(next_minor);
        }
        return ge(low) && below(next_major);
    }
    return false;
}

std::optional<std::vector<Comparator>> parse_requirement(std::string_view req) {
    std::string_view t = trim(req);
    // A lone wildcard gives an empty list, which version_meets handles apart. Inside a comma list
    // it fails, since a comparator needs a numeric major.
    if (is_wild(t)) return std::vector<Comparator>{};
    std::vector<Comparator> out;
    std::size_t start = 0;
    for (;;) {
        auto comma = req.find(',', start);
        auto part = trim(req.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // An empty part is no comparator, so an empty requirement or a trailing comma makes the
        // whole requirement unparsable.
        auto c = parse_comparator(part);
        if (!c) return std::nullopt;
        out.push_back(std::move(*c));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

bool version_parses(std::string_view version) { return parse_version(version).has_value(); }
bool requirement_parses(std::string_view requirement) { return parse_requirement(requirement).has_value(); }

// Returns nullopt when either text does not parse, and false only for a valid version outside the
// requirement; testing just has_value() would miss that difference.
std::optional<bool> version_meets(std::string_view version, std::string_view requirement) {
    auto v = parse_version(version);
    auto r = parse_requirement(requirement);
    if (!v || !r) return std::nullopt;
    if (r->empty()) return v->pre.empty();
    for (const auto& c : *r)
        if (!matches(c, *v)) return false;
    // A pre-release must also be named by a comparator with a pre-release on the same three
    // numbers. With ">=1.2.3-rc.1", 1.2.3-rc.2 passes, but 1.2.4-rc.1 is refused although it
    // orders higher.
    if (!v->pre.empty()) {
        bool named = false;
        for (const auto& c : *r) {
            if (!c.pre.empty() && c.major == v->major && c.minor == v->minor && c.patch == v->patch) named = true;
        }
        if (!named) return false;
    }
    return true;
}

}  // namespace orvo::tools
