#include "server/version_compare.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::server {

namespace {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string_view> pre;
    std::vector<std::string_view> build;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric component: digits, no leading zero, fits 64 bits.
std::optional<std::uint64_t> read_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Dot-separated identifiers, none empty, of [0-9A-Za-z-]; numeric
// pre-release identifiers without leading zeros.
std::optional<std::vector<std::string_view>> read_identifiers(std::string_view s, bool pre_release) {
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t dot = s.find('.');
        std::string_view id = s.substr(0, dot);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return std::nullopt;
        if (pre_release && all_digits(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
        out.push_back(id);
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return out;
}

std::optional<SemVer> parse_semver(std::string_view s) {
    SemVer v;
    if (std::size_t plus = s.find('+'); plus != std::string_view::npos) {
        auto build = read_identifiers(s.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        s = s.substr(0, plus);
    }
    if (std::size_t dash = s.find('-'); dash != std::string_view::npos) {
        auto pre = read_identifiers(s.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        s = s.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = s.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto n = read_number(s.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        s = i < 2 ? s.substr(dot + 1) : std::string_view();
    }
    return v;
}

std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
    // Same value regardless of leading zeros: compare without them.
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return s;
    };
    std::string_view x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (auto c = x.compare(y); c != 0) return c <=> 0;
    return std::strong_ordering::equal;
}

// Identifier lists word by word: numeric identifiers by value (with
// `shorter_first`, the shorter text first at equal value) and below the
// others, those in ASCII order; a longer list is greater when the shared
// identifiers are equal.
std::strong_ordering compare_identifiers(const std::vector<std::string_view>& a,
                                         const std::vector<std::string_view>& b, bool shorter_first) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool na = all_digits(a[i]), nb = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) {
            c = compare_digits(a[i], b[i]);
            if (shorter_first && c == 0) c = a[i].size() <=> b[i].size();
        } else if (na != nb) {
            c = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = a[i].compare(b[i]) <=> 0;
        }
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

// Pre-release precedence: numeric identifiers by value and below
// alphanumeric ones, those in ASCII order; a longer list is greater when
// the shared identifiers are equal.
std::strong_ordering compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // none is greater than some
    return compare_identifiers(a, b, false);
}

// Build metadata, the last word: none is below any; numeric identifiers by
// value (the shorter text first at equal value) and below the others, those
// in ASCII order; a longer list is greater.
std::strong_ordering compare_build(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    return compare_identifiers(a, b, true);
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
    return compare_build(a.build, b.build);
}

}  // namespace

bool is_newer_version(std::string_view current, std::string_view candidate) {
    auto cur = parse_semver(current);
    auto cand = parse_semver(candidate);
    if (!cur || !cand) return false;
    return compare(*cand, *cur) == std::strong_ordering::greater;
}

}  // namespace orvo::server
