/*
 * Reads versions and requirements from text and decides which versions meet which requirements.
 * parse_semver and parse_comparator both cut off the suffixes before they split the numbers, and
 * share number and identifiers as strict readers. A requirement becomes a list of comparators;
 * satisfies puts each one to matches, which turns the operator into bounds tested with
 * cmp_precedence. Pre-releases face a second check in satisfies, because lying within the bounds
 * is not enough for them. Texts that do not parse come back as nullopt.
 */
#include "core/semver.h"

#include <charconv>

namespace orvo::core {
namespace {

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

std::optional<std::uint64_t> number(std::string_view s) {
    // A lone "0" passes and "01" does not; a value too large for 64 bits is refused by from_chars
    // below.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

bool ident_chars_ok(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have
// leading zeros, build identifiers may.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool leading_zeros_allowed) {
    std::vector<std::string> out;
    for (;;) {
        auto dot = s.find('.');
        auto id = s.substr(0, dot);
        // An empty identifier fails here, so "1.0.0-" and "1.0.0-a..b" are refused.
        if (!ident_chars_ok(id)) return std::nullopt;
        if (!leading_zeros_allowed && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

std::string_view strip_zeros(std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
}

// Numeric identifiers by value (below alphanumeric ones), others in ASCII
// order; equal values with more leading zeros last.
std::strong_ordering cmp_identifier(std::string_view a, std::string_view b) {
    const bool na = is_digits(a), nb = is_digits(b);
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    if (na) {
        // The digits are compared as text, so long numbers cannot overflow: once zeros are
        // stripped, more digits means a larger value ("10" above "9").
        auto va = strip_zeros(a), vb = strip_zeros(b);
        if (va.size() != vb.size()) return va.size() <=> vb.size();
        if (auto c = va.compare(vb); c != 0) return c <=> 0;
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering cmp_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto c = cmp_identifier(a[i], b[i]); c != 0) return c;
    // When one list is the start of the other, the shorter sorts first: alpha is below alpha.1.
    return a.size() <=> b.size();
}

std::strong_ordering cmp_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The sizes are compared in reverse: with a empty and one identifier in b this is 1 <=> 0,
    // greater. Two empty lists are equal.
    if (a.empty() || b.empty()) return b.size() <=> a.size();  // none is above any
    return cmp_identifiers(a, b);
}

using Op = VersionComparator::Op;

bool is_wild(std::string_view s) { return s == "*" || s == "x" || s == "X"; }

std::optional<VersionComparator> parse_comparator(std::string_view s) {
    VersionComparator c;
    bool explicit_op = true;
    // The two-character operators are tested first; otherwise ">=1" would be read as ">" and leave
    // "=1", which number refuses.
    if (s.starts_with(">=")) c.op = Op::Ge, s.remove_prefix(2);
    else if (s.starts_with("<=")) c.op = Op::Le, s.remove_prefix(2);
    else if (s.starts_with(">")) c.op = Op::Gt, s.remove_prefix(1);
    else if (s.starts_with("<")) c.op = Op::Lt, s.remove_prefix(1);
    else if (s.starts_with("=")) c.op = Op::Eq, s.remove_prefix(1);
    else if (s.starts_with("~")) c.op = Op::Tilde, s.remove_prefix(1);
    else if (s.starts_with("^")) c.op = Op::Caret, s.remove_prefix(1);
    else explicit_op = false;
    s = trim(s);
    std::optional<std::string_view> pre;
    // Build metadata says nothing about which versions a comparator admits.
    if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
    // The first dash ends the numbers and later ones belong to the pre-release: "1.2.3-a-b" gives
    // "a-b". The build must be gone by now, since it may hold dashes itself.
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
    }
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    if (parts.size() > 3) return std::nullopt;
    // An empty piece or a wildcard major stops here, so the requirements "1.2," and "x.1" do not
    // parse.
    auto major = number(parts[0]);
    if (!major) return std::nullopt;
    c.major = *major;
    bool wild_end = false;
    if (parts.size() >= 2) {
        if (is_wild(parts[1])) wild_end = true;
        else if (auto m = number(parts[1])) c.minor = *m;
        else return std::nullopt;
    }
    if (parts.size() == 3) {
        // After a wildcard minor only a wildcard patch is accepted: "1.x.x" reads, "1.x.3" does
        // not.
        if (is_wild(parts[2])) wild_end = true;
        else if (!c.minor) return std::nullopt;
        else if (auto p = number(parts[2])) c.patch = *p;
        else return std::nullopt;
    }
    if (pre) {
        // A pre-release needs all three numbers, so "1.2-beta" is refused.
        if (!c.patch) return std::nullopt;
        auto p = identifiers(*pre, false);
        if (!p) return std::nullopt;
        c.pre = std::move(*p);
    }
    // Without an operator c.op still holds its default, Caret. "1.2.*" becomes =1.2 here, while
    // "^1.2.*" keeps its caret.
    if (!explicit_op && wild_end) c.op = Op::Eq;
    return c;
}

SemVer at(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return SemVer{a, b, c, {}, {}}; }

bool matches(const VersionComparator& c, const SemVer& v) {
    // Missing parts count as 0 in low; exact adds the pre-release and is used only where the patch
    // is given.
    const SemVer low = at(c.major, c.minor.value_or(0), c.patch.value_or(0));
    SemVer exact = low;
    exact.pre = c.pre;
    auto ge = [&](const SemVer& x) { return cmp_precedence(v, x) >= 0; };
    auto lt = [&](const SemVer& x) { return cmp_precedence(v, x) < 0; };
    auto next_minor = at(c.major, c.minor.value_or(0) + 1, 0);
    auto next_major = at(c.major + 1, 0, 0);
    // An upper bound excludes the bound's pre-releases as well.
    auto below = [&](SemVer x) {
        // No pre-release sorts below "0", so below(2.0.0) means under 2.0.0-0, and 2.0.0-alpha
        // falls outside ^1.2.
        x.pre = {"0"};
        return lt(x);
    };
    switch (c.op) {
    case Op::Eq:
        if (c.patch) return cmp_precedence(v, exact) == 0;
        if (c.minor) return ge(low) && below(next_minor);
        return ge(low) && below(next_major);
    case Op::Gt:
        if (c.patch) return cmp_precedence(v, exact) > 0;
        // ">1.2" passes over all of 1.2 and starts at 1.3.0, just as ">1" starts at 2.0.0.
        if (c.minor) return ge(next_minor);
        return ge(next_major);
    case Op::Ge:
        return ge(c.patch ? exact : low);
    case Op::Lt:
        // With a patch, "<1.2.0" lets 1.2.0-alpha through at this point; satisfies then refuses it
        // unless a comparator names a pre-release of 1.2.0.
        return c.patch ? lt(exact) : below(low);
    case Op::Le:
        if (c.patch) return cmp_precedence(v, exact) <= 0;
        // "<=1.2" takes in every 1.2 patch and ends before 1.3.0.
        if (c.minor) return below(next_minor);
        return below(next_major);
    case Op::Tilde:
        if (c.patch) return ge(exact) && below(next_minor);
        if (c.minor) return ge(low) && below(next_minor);
        return ge(low) && below(next_major);
    case Op::Caret:
        // The upper bound follows the leftmost non-zero number: ^1.2.3 ends before 2.0.0, ^0.2.3
        // before 0.3.0 and ^0.0.3 before 0.0.4. Reading *c.minor relies on parse_comparator never
        // setting a patch without a minor.
        if (c.patch) {
            if (c.major > 0) return ge(exact) && below(next_major);
            if (*c.minor > 0) return ge(exact) && below(next_minor);
            return ge(exact) && below(at(0, 0, *c.patch + 1));
        }
        if (c.minor) {
            if (c.major > 0) return ge(low) && below(next_major);
            // "^0.0" ends before 0.1.0, as there is no patch to narrow it further.
            return ge(low) && below(next_minor);
        }
        return ge(low) && below(next_major);
    }
    return false;
}

void append_identifiers(std::string& out, char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        out += i == 0 ? lead : '.';
        out += ids[i];
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view s) {
    SemVer v;
    // The build is cut off first because it may hold dashes: in "1.0.0+a-b" the dash must not
    // start a pre-release.
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(s.substr(plus + 1), true);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        s = s.substr(0, plus);
    }
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(s.substr(dash + 1), false);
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

bool is_semver(std::string_view text) { return parse_semver(text).has_value(); }

std::string to_string(const SemVer& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    append_identifiers(out, '-', v.pre);
    append_identifiers(out, '+', v.build);
    return out;
}

std::strong_ordering cmp_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    return cmp_pre(a.pre, b.pre);
}

std::strong_ordering cmp_total(const SemVer& a, const SemVer& b) {
    if (auto c = cmp_precedence(a, b); c != 0) return c;
    // Equal precedence means equal pre-release identifiers up to leading
    // zeros, which they cannot have.
    return cmp_identifiers(a.build, b.build);
}

std::optional<VersionRequirement> parse_version_requirement(std::string_view text) {
    if (text.empty() || text == "*") return VersionRequirement{.any = true};
    // Must follow the exact "*" test above: " * " gives an empty comparator list with any unset,
    // which shuts out pre-releases in satisfies.
    if (is_wild(trim(text))) return VersionRequirement{};
    VersionRequirement r;
    for (;;) {
        auto comma = text.find(',');
        auto c = parse_comparator(trim(text.substr(0, comma)));
        if (!c) return std::nullopt;
        r.comparators.push_back(std::move(*c));
        if (comma == std::string_view::npos) return r;
        text.remove_prefix(comma + 1);
    }
}

bool satisfies(const SemVer& v, const VersionRequirement& r) {
    if (r.any) return true;
    for (const auto& c : r.comparators)
        if (!matches(c, v)) return false;
    // From here on v is a pre-release within all bounds. With ^1.2.3-beta, 1.2.3-rc is admitted
    // but 1.3.0-alpha is not, since its numbers differ from the comparator's.
    if (v.pre.empty()) return true;
    for (const auto& c : r.comparators)
        if (!c.pre.empty() && c.major == v.major && c.minor == v.minor && c.patch == v.patch) return true;
    return false;
}

std::optional<bool> version_meets(std::string_view version, std::string_view requirement) {
    auto v = parse_semver(version);
    auto r = parse_version_requirement(requirement);
    if (!v || !r) return std::nullopt;
    return satisfies(*v, *r);
}

bool requirement_parses(std::string_view requirement) { return parse_version_requirement(requirement).has_value(); }

bool is_newer_version(std::string_view local, std::string_view remote) {
    auto l = parse_semver(local);
    auto r = parse_semver(remote);
    if (!l || !r) return local != remote;
    // The total order also ranks build metadata, so 1.0.0+2 counts as newer than 1.0.0+1.
    return cmp_total(*r, *l) == std::strong_ordering::greater;
}

}  // namespace orvo::core
