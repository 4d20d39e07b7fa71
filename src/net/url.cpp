/*
 * Takes a URL apart, checks its pieces and writes them back as one normalised text, so that the
 * host a caller inspects and the host inside that text agree. Parsing first cuts the input into
 * views and then turns host, port and path into owned strings, stopping at the first bad piece;
 * file URLs branch off early. Resolving a reference parses the base, joins the pieces as text and
 * runs the result through the same parser, so both ways in apply the same rules. Looking up a
 * host's addresses stands apart and takes a host and port already separated.
 */
#include "net/url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

// The parser is our own rather than libcurl's URL API, so that parsing a URL
// (the router does so while it is built) does not load libcurl. It reads a
// URL the way libcurl's transfer will, so that a host checked here is the
// host the request then goes to: the same numeric IPv4 forms, the same
// percent-decoding of a host name, dot segments removed, an empty query or
// fragment dropped. Where libcurl would accept something odd (a host with a
// lone '%', a zone id with punctuation, a file URL of another host) this
// parser refuses it.

namespace orvo::net {
namespace {

// A scheme of 40 characters passes and one of 41 does not, which also bounds the scan of a long
// text without a ':'.
constexpr std::size_t kMaxSchemeLength = 40;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first; other bytes give a meaningless number.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A byte no part of a URL may hold as it is: control bytes and the space.
bool is_junk(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control bytes.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
}
bool has_junk(std::string_view s) {
    for (char c : s) {
        if (is_junk(c)) return true;
    }
    return false;
}

// The length of the scheme that starts `text` (before its ':'), 0 when it
// starts with none.
std::size_t scheme_length(std::string_view text) {
    // A digit may begin a scheme too. In "localhost:8080" the scheme found is "localhost", nine
    // long, and parse_url then fails because no slash follows the ':'.
    if (text.empty() || !is_alnum(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() && i <= kMaxSchemeLength &&
           (is_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    if (i > kMaxSchemeLength || i >= text.size() || text[i] != ':') return 0;
    return i;
}

// One number of a numeric IPv4 host as strtoul(…, 0) reads it: decimal,
// octal after a leading 0, hexadecimal after 0x. Gives its value and moves
// `at` past it; nullopt when there is none or it needs more than 32 bits.
std::optional<std::uint64_t> ipv4_number(std::string_view s, std::size_t& at) {
    if (at >= s.size() || !is_digit(s[at])) return std::nullopt;
    unsigned base = 10;
    if (s[at] == '0') {
        base = 8;
        // The prefix counts only with a hex digit behind it. A bare "0x" reads as octal 0 and
        // stops at the 'x', which makes numeric_ipv4 treat the host as a name.
        if (at + 2 < s.size() && (s[at + 1] == 'x' || s[at + 1] == 'X') && is_hex(s[at + 2])) {
            base = 16;
            at += 2;
        }
    }
    std::uint64_t value = 0;
    bool any = false;
    while (at < s.size()) {
        const char c = s[at];
        unsigned digit = 0;
        if (base == 16 && is_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_digit(c) && static_cast<unsigned>(c - '0') < base) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            break;
        }
        value = value * base + digit;
        // Checked after each digit, so value is below 2^32 before every multiplication and the
        // 64-bit type cannot overflow.
        if (value > 0xffffffffULL) return std::nullopt;
        any = true;
        ++at;
    }
    if (!any) return std::nullopt;
    return value;
}

// The dotted form of a numeric IPv4 host written as 1 to 4 numbers (a, a.b,
// a.b.c, a.b.c.d, each in decimal, octal or hexadecimal); nullopt when the
// host is a name.
std::optional<std::string> numeric_ipv4(std::string_view host) {
    // Reads numbers split by dots until the host is used up. Text left over, a fifth number or a
    // trailing dot gives nullopt, and the caller keeps the host as a name.
    std::array<std::uint64_t, 4> parts{};
    std::size_t n = 0, at = 0;
    while (true) {
        auto v = ipv4_number(host, at);
        if (!v) return std::nullopt;
        parts[n] = *v;
        if (at == host.size()) break;
        if (host[at] != '.' || n == 3) return std::nullopt;
        ++n;
        ++at;
    }
    std::uint64_t addr = 0;
    switch (n) {
        case 0:
            addr = parts[0];
            break;
        case 1:
            if (parts[0] > 0xff || parts[1] > 0xffffff) return std::nullopt;
            addr = (parts[0] << 24) | parts[1];
            break;
        case 2:
            if (parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xffff) return std::nullopt;
            addr = (parts[0] << 24) | (parts[1] << 16) | parts[2];
            break;
        default:
            for (auto p : parts) {
                if (p > 0xff) return std::nullopt;
            }
            addr = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
            break;
    }
    return std::to_string((addr >> 24) & 0xff) + "." + std::to_string((addr >> 16) & 0xff) + "." +
           std::to_string((addr >> 8) & 0xff) + "." + std::to_string(addr & 0xff);
}

// A host name with its %XX escapes decoded; nullopt when an escape is not
// two hex digits or decodes to a control byte.
std::optional<std::string> decode_host(std::string_view host) {
    std::string out;
    out.reserve(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] != '%') {
            out.push_back(host[i]);
            continue;
        }
        // Two more bytes must follow the '%', so "a%4" is refused before host[i + 2] is read.
        if (i + 2 >= host.size()) return std::nullopt;
        if (!is_hex(host[i + 1]) || !is_hex(host[i + 2])) return std::nullopt;
        const char c = static_cast<char>(hex_value(host[i + 1]) * 16 + hex_value(host[i + 2]));
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        // Decoding is a single pass: "%2541" gives "%41", whose '%' parse_url then refuses as a
        // bad host byte.
        out.push_back(c);
        i += 2;
    }
    return out;
}

// Applied to the decoded host, so an escape cannot bring in a delimiter: "a%40b" decodes to "a@b"
// and is refused. Were such a byte let through, the rebuilt URL would split at a different place.
bool is_bad_host_byte(char c) {
    static constexpr std::string_view kBad = " \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()%";
    return is_junk(c) || kBad.find(c) != std::string_view::npos;
}

// The zone id is written back into the URL unescaped, so it is held to bytes that need no escape
// there.
bool is_zone_byte(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// RFC 3986's remove_dot_segments, on a path that starts with '/'.
std::string remove_dot_segments(std::string_view in) {
    // Moves segments from the front of `in` to the end of `out`. For "/a/b/../c", out grows to
    // "/a/b", the ".." cuts it to "/a", and "/c" follows, giving "/a/c".
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Two of the three bytes go, leaving the second slash to start the next segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // Drops the last segment together with its slash. At the root there is none to drop,
            // so "/../x" comes out as "/x".
            if (auto slash = out.rfind('/'); slash != std::string::npos) {
                out.resize(slash);
            } else {
                out.clear();
            }
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 because the slash at 0 belongs to the segment being moved.
            std::size_t next = in.find('/', 1);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

// A cheap filter that may say yes too often: "/.well-known" passes it, and remove_dot_segments
// then leaves that path unchanged.
bool has_dot_segment(std::string_view path) { return path.find("/.") != std::string_view::npos; }

// The pieces of a URL as written, before any checks.
struct RawUrl {
    std::string scheme;  // lower case
    bool has_authority = false;
    // The views point into the text being parsed, which has to outlive this struct.
    std::string_view userinfo;  // without its '@'
    bool has_userinfo = false;
    std::string_view host;  // with an IPv6 literal's brackets
    std::string_view port;  // without its ':'
    std::string_view path;
    // Empty and absent differ when a reference is resolved: "?" replaces the base's query with
    // nothing, while no '?' can keep it.
    std::optional<std::string_view> query, fragment;  // without '?' / '#'
};

// Splits path, query and fragment off `rest`.
void split_tail(std::string_view rest, RawUrl& u) {
    // The '#' has to be found first, since a '?' behind it is part of the fragment: "/a#b?c" has
    // the path "/a" and no query.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        u.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    const std::size_t q = rest.find('?');
    if (q != std::string_view::npos) {
        u.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    u.path = rest;
}

// Uses host_text rather than p.host because an IPv6 literal needs its brackets and zone here. The
// port is the explicit one, so a default port is not added. Userinfo goes out as written, password
// included.
std::string build(const UrlParts& p, const std::optional<std::string>& userinfo, const std::string& host_text,
                  const std::optional<std::string_view>& query, const std::optional<std::string_view>& fragment) {
    std::string out = p.scheme + "://";
    if (userinfo) out += *userinfo + "@";
    out += host_text;
    if (!p.port.empty()) out += ":" + p.port;
    out += p.path;
    if (query && !query->empty()) out += "?" + std::string(*query);
    if (fragment && !fragment->empty()) out += "#" + std::string(*fragment);
    return out;
}

std::expected<UrlParts, std::string> parse_file_url(std::string_view rest, RawUrl& u) {
    // file:/p, file:///p, file://localhost/p
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::unexpected("Bad file:// URL");
        const std::string_view host = rest.substr(0, slash);
        // The comparison is exact, so "LOCALHOST" is refused.
        if (!host.empty() && host != "localhost" && host != "127.0.0.1") return std::unexpected("Bad file:// URL");
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with("/")) return std::unexpected("Bad file:// URL");
    if (has_junk(rest)) return std::unexpected("Bad path");
    // A file URL has no query: what follows a '?' is dropped.
    split_tail(rest, u);
    if (has_junk(u.path)) return std::unexpected("Bad path");
    if (u.fragment && has_junk(*u.fragment)) return std::unexpected("Bad fragment");
    UrlParts p;
    p.scheme = "file";
    p.path = has_dot_segment(u.path) ? remove_dot_segments(u.path) : std::string(u.path);
    if (p.path.empty()) p.path = "/";
    p.url = "file://" + p.path;
    if (u.fragment && !u.fragment->empty()) p.url += "#" + std::string(*u.fragment);
    return p;
}

}  // namespace

// Works from left to right: scheme, slashes, authority, then the tail. The authority is cut off
// before it is searched for '@' or ':', so those characters in a path or query cannot move the
// host.
std::expected<UrlParts, std::string> parse_url(std::string_view text) {
    // inet_pton below gets C strings, which would end at a NUL and so check less than the whole
    // host.
    if (text.find('\0') != std::string_view::npos) return std::unexpected("URL contains a NUL byte");
    const std::size_t scheme_len = scheme_length(text);
    if (scheme_len == 0) return std::unexpected("Bad scheme");
    RawUrl u;
    for (char c : text.substr(0, scheme_len)) u.scheme.push_back(lower(c));
    std::string_view rest = text.substr(scheme_len + 1);
    if (u.scheme == "file") return parse_file_url(rest, u);

    // One to three slashes lead the authority.
    std::size_t slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    if (slashes < 1 || slashes > 3) return std::unexpected("Unsupported number of slashes following scheme");
    rest.remove_prefix(slashes);

    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    split_tail(end == std::string_view::npos ? std::string_view{} : rest.substr(end), u);

    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
        u.has_userinfo = true;
        u.userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (has_junk(u.userinfo)) return std::unexpected("Bad user");
    }

    UrlParts p;
    p.scheme = u.scheme;
    std::string host_text;  // as it goes into the whole URL
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected("Bad IPv6 address");
        std::string_view inside = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        std::string zone;
        if (const std::size_t pct = inside.find('%'); pct != std::string_view::npos) {
            std::string_view z = inside.substr(pct + 1);
            // Both "%25eth0" and "%eth0" give the zone eth0. A zone of just "25" has nothing after
            // it and is kept as it is.
            if (z.starts_with("25") && z.size() > 2) z.remove_prefix(2);
            if (z.empty()) return std::unexpected("Bad IPv6 address");
            for (char c : z) {
                if (!is_zone_byte(c)) return std::unexpected("Bad IPv6 address");
            }
            zone = std::string(z);
            inside = inside.substr(0, pct);
        }
        // 45 characters is the longest text form of an IPv6 address, one that ends in a dotted
        // IPv4 part.
        if (inside.empty() || inside.size() > 45) return std::unexpected("Bad IPv6 address");
        for (char c : inside) {
            if (!is_hex(c) && c != ':' && c != '.') return std::unexpected("Bad IPv6 address");
        }
        unsigned char buf[16];
        std::string literal(inside);
        if (::inet_pton(AF_INET6, literal.c_str(), buf) != 1) return std::unexpected("Bad IPv6 address");
        // The canonical text when it is shorter, as libcurl writes it.
        char canonical[INET6_ADDRSTRLEN] = {0};
        // "0:0:0:0:0:0:0:1" becomes "::1", but a canonical text of equal length is not taken, so
        // "FE80::1" keeps its capitals. One address can therefore appear here in more than one
        // spelling.
        if (::inet_ntop(AF_INET6, buf, canonical, sizeof canonical) && std::strlen(canonical) < literal.size())
            literal = canonical;
        if (!after.empty()) {
            if (after[0] != ':') return std::unexpected("Port number was not a decimal number between 0 and 65535");
            // A ':' with nothing after it leaves the port empty, which counts as no port.
            u.port = after.substr(1);
        }
        p.host = literal;
        p.host_is_ip = true;
        // The zone goes into the URL alone: "[fe80::1%eth0]" gives the host fe80::1 and
        // "[fe80::1%25eth0]" in url.
        host_text = "[" + literal + (zone.empty() ? "" : "%25" + zone) + "]";
    } else {
        std::string_view host = authority;
        // An IPv6 address without brackets fails here: "fe80::1" splits into host "fe80" and port
        // ":1", which is not a number.
        if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            u.port = authority.substr(colon + 1);
        }
        if (host.empty()) return std::unexpected("No host part in the URL");
        auto decoded = host.find('%') == std::string_view::npos ? std::optional<std::string>(std::string(host))
                                                                : decode_host(host);
        if (!decoded || decoded->empty()) return std::unexpected("Bad hostname");
        for (char c : *decoded) {
            if (is_bad_host_byte(c)) return std::unexpected("Bad hostname");
        }
        // Done after decoding, so an escaped digit cannot hide a numeric address: "%3127.1"
        // decodes to "1127.1", which is read as numbers and then refused that form because 1127
        // exceeds a byte.
        if (auto dotted = numeric_ipv4(*decoded)) {
            p.host = *dotted;
        } else {
            // Letter case is kept, unlike the scheme's, so "Example.ORG" stays as written.
            p.host = std::move(*decoded);
        }
        unsigned char buf[4];
        // Tested on the rewritten host, so 2130706433 counts as an address once it has become
        // 127.0.0.1.
        p.host_is_ip = ::inet_pton(AF_INET, p.host.c_str(), buf) == 1;
        host_text = p.host;
    }

    if (!u.port.empty()) {
        std::uint32_t value = 0;
        for (char c : u.port) {
            if (!is_digit(c)) return std::unexpected("Port number was not a decimal number between 0 and 65535");
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Checking after each digit keeps value small enough never to wrap, however many
            // digits come.
            if (value > 65535) return std::unexpected("Port number was not a decimal number between 0 and 65535");
        }
        // Writing the number back drops leading zeros, so ":0080" becomes "80".
        p.port = std::to_string(value);
    }

    // A raw space or control byte is an error, not something to escape: "/a b" fails where
    // "/a%20b" passes.
    if (has_junk(u.path)) return std::unexpected("Bad path");
    if (u.query && has_junk(*u.query)) return std::unexpected("Bad query");
    if (u.fragment && has_junk(*u.fragment)) return std::unexpected("Bad fragment");
    if (u.path.empty()) {
        p.path = "/";
    } else {
        p.path = has_dot_segment(u.path) ? remove_dot_segments(u.path) : std::string(u.path);
        if (p.path.empty()) p.path = "/";
    }
    // Schemes other than http and https keep this empty unless the URL names a port.
    p.effective_port = p.port;
    if (p.effective_port.empty()) {
        if (p.scheme == "http") p.effective_port = "80";
        if (p.scheme == "https") p.effective_port = "443";
    }
    const std::optional<std::string> userinfo =
        u.has_userinfo ? std::optional<std::string>(std::string(u.userinfo)) : std::nullopt;
    p.url = build(p, userinfo, host_text, u.query, u.fragment);
    return p;
}

// Builds a target text by the kind of reference and parses that again. The base must parse even
// when the reference is absolute and uses nothing of it.
std::expected<std::string, std::string> resolve_url_reference(std::string_view base, std::string_view reference) {
    auto b = parse_url(base);
    if (!b) return std::unexpected(b.error());
    if (reference.find('\0') != std::string_view::npos) return std::unexpected("URL contains a NUL byte");

    std::string target;
    if (scheme_length(reference) > 0) {
        target = std::string(reference);
    } else {
        // RFC 3986 5.2.2 on the base's parsed pieces.
        const std::string& whole = b->url;
        const std::size_t authority_start = whole.find("://") + 3;
        std::size_t authority_end = whole.find_first_of("/?#", authority_start);
        if (authority_end == std::string::npos) authority_end = whole.size();
        const std::string origin = whole.substr(0, authority_end);  // scheme://authority
        std::string_view base_rest = std::string_view(whole).substr(authority_end);
        RawUrl base_parts;
        split_tail(base_rest, base_parts);

        RawUrl ref;
        split_tail(reference, ref);
        // The fragment is cut from the result, yet it goes through the parser first, so a space in
        // it still fails the call.
        const std::string fragment = ref.fragment ? "#" + std::string(*ref.fragment) : "";
        // Takes just the scheme from the base; host, port and userinfo come from the reference.
        if (reference.starts_with("//")) {
            target = b->scheme + ":" + std::string(reference);
        } else if (ref.path.empty()) {
            // Against a base ending in "?x=1", an empty reference keeps that query, "?y" replaces
            // it and a bare "?" removes it.
            std::string query = ref.query ? "?" + std::string(*ref.query)
                                          : (base_parts.query ? "?" + std::string(*base_parts.query) : "");
            target = origin + std::string(base_parts.path) + query + fragment;
        } else {
            std::string path;
            if (ref.path.starts_with("/")) {
                path = std::string(ref.path);
            } else {
                std::string_view dir = base_parts.path;
                const std::size_t slash = dir.rfind('/');
                // Everything after the base path's last slash is replaced: "/a/b" with "../c"
                // joins to "/a/../c", which the dot removal turns into "/c".
                path = (slash == std::string_view::npos ? std::string("/") : std::string(dir.substr(0, slash + 1))) +
                       std::string(ref.path);
            }
            path = remove_dot_segments(path);
            if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
            target = origin + path + (ref.query ? "?" + std::string(*ref.query) : "") + fragment;
        }
    }
    // This pass checks and normalises what the reference brought in: "//0x7f.1/x" comes out with
    // the host 127.0.0.1.
    auto parsed = parse_url(target);
    if (!parsed) return std::unexpected(parsed.error());
    std::string out = parsed->url;
    // The first '#' is the fragment's, since the parser lets none stand in an earlier piece.
    if (const std::size_t hash = out.find('#'); hash != std::string::npos) out.resize(hash);
    return out;
}

std::expected<std::vector<std::string>, std::string> resolve_host_addresses(const std::string& host,
                                                                           const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &res);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (addrinfo* a = res; a; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {0};
        const char* ok = nullptr;
        if (a->ai_family == AF_INET) {
            ok = ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
        } else if (a->ai_family == AF_INET6) {
            ok = ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, buf, sizeof buf);
        }
        // The set drops repeats while the vector keeps the resolver's order. Entries of other
        // families leave ok null and are skipped. The text holds no IPv6 scope, so a link-local
        // address loses its interface.
        if (ok && seen.insert(buf).second) out.emplace_back(buf);
    }
    ::freeaddrinfo(res);
    return out;
}

}  // namespace orvo::net
