#pragma once
// Semantic versions and version requirements, one grammar for skills,
// plugins and packages.
//
// A version is MAJOR.MINOR.PATCH, numbers without leading zeros, then an
// optional "-" and pre-release (dot-separated identifiers of [0-9A-Za-z-],
// numeric ones without leading zeros), then an optional "+" and build
// metadata (the same characters, leading zeros allowed). Nothing else: no
// "v", no blanks, no missing part.
//
// A requirement is comma-separated comparators (spaces around them
// allowed), all of which must hold. A comparator is an optional operator
// (= > >= < <= ~ ^) and MAJOR[.MINOR[.PATCH[-pre]]], where MINOR and PATCH
// may be a wildcard (*, x, X) that counts as missing. No operator means ^,
// except that a bare comparator ending in a wildcard means = (1.2.* is
// =1.2). A version with a pre-release meets a requirement only when one of
// its comparators names the same MAJOR.MINOR.PATCH with a pre-release. The
// exact texts "" and "*" are no requirement at all (every version, also a
// pre-release); a lone wildcard otherwise ("x", " * ") is met by every
// version without a pre-release.
//
//   auto v = core::parse_semver("1.4.0");
//   auto r = core::parse_version_requirement("^1.2");
//   if (v && r && core::satisfies(*v, *r)) ...
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::core {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build identifiers
    bool operator==(const SemVer&) const = default;
};

std::optional<SemVer> parse_semver(std::string_view text);
bool is_semver(std::string_view text);
// The text form; for a parsed version it equals the text it came from.
std::string to_string(const SemVer& v);

// Semantic-versioning precedence: numbers, then pre-release (a version
// without one above any of its pre-releases); build metadata ignored.
std::strong_ordering cmp_precedence(const SemVer& a, const SemVer& b);
// A total order: precedence, then build metadata (none first, then its
// identifiers compared as pre-release ones are; numeric ones by value, then
// by length), so that only equal texts compare equal.
std::strong_ordering cmp_total(const SemVer& a, const SemVer& b);

// Whether `remote` is an update of `local`: both versions, `remote` above it
// by the total order; either one not a version, the texts differ.
bool is_newer_version(std::string_view local, std::string_view remote);

struct VersionComparator {
    enum class Op { Eq, Gt, Ge, Lt, Le, Tilde, Caret };
    Op op = Op::Caret;
    std::uint64_t major = 0;
    std::optional<std::uint64_t> minor;
    std::optional<std::uint64_t> patch;
    std::vector<std::string> pre;
};

struct VersionRequirement {
    // "" or "*": every version.
    bool any = false;
    // Empty (and not `any`): a lone wildcard.
    std::vector<VersionComparator> comparators;
};

std::optional<VersionRequirement> parse_version_requirement(std::string_view text);
bool satisfies(const SemVer& v, const VersionRequirement& r);

// Both parsed and matched; none when either text does not parse
// (is_semver and requirement_parses tell which).
std::optional<bool> version_meets(std::string_view version, std::string_view requirement);
bool requirement_parses(std::string_view requirement);

}  // namespace orvo::core
