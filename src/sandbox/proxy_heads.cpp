/*
 * Reads what a proxy client sent and reports host, port and what to do next, without touching a
 * socket. The HTTP reader gets one buffer and gives a final answer for it. The SOCKS reader keeps
 * no state, so its caller passes all bytes since the start of the connection again after each
 * read, until the step is no longer NeedMore. For both kinds of tunnel the result also says where
 * the request ends, so that bytes behind it can be passed on.
 */
#include "sandbox/proxy_heads.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::sandbox {

namespace {

std::string_view first_line(std::string_view text) {
    auto nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> split_on(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (true) {
        auto j = text.find(sep, i);
        if (j == std::string_view::npos) {
            out.push_back(text.substr(i));
            return out;
        }
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
}

void split_authority(std::string_view authority, std::uint16_t fallback, HttpProxyHead& head) {
    auto pieces = split_on(authority, ':');
    head.host = std::string(pieces[0]);
    head.port = pieces.size() > 1 ? parse_port_or(pieces[1], fallback) : fallback;
}

std::string_view host_header(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto nl = text.find('\n', i);
        std::string_view line = text.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Compared in lower case since header names ignore case. The first match wins, and no
        // match gives an empty host, which the caller turns into a bad request.
        if (line.size() >= 5 && core::ascii_lowercase(line.substr(0, 5)) == "host:") {
            return core::trim_unicode(line.substr(5));
        }
        if (nl == std::string_view::npos) break;
        i = nl + 1;
    }
    return {};
}

}  // namespace

std::uint16_t parse_port_or(std::string_view text, std::uint16_t fallback) {
    // from_chars takes no plus sign, so one is dropped here. The whole text must then be digits:
    // "+443" gives 443, while "80a" and "65536" give the fallback.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return fallback;
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || value > 65535) return fallback;
    return static_cast<std::uint16_t>(value);
}

HttpProxyHead parse_http_proxy_head(std::string_view bytes) {
    HttpProxyHead head;
    const std::string text = core::to_utf8_lossy(bytes);
    const auto words = core::split_unicode_whitespace(first_line(text));
    if (words.size() < 2) return head;
    const std::string_view method = words[0];
    const std::string_view target = words[1];
    if (method == "CONNECT") {
        split_authority(target, 443, head);
        if (head.host.empty()) return HttpProxyHead{};
        head.kind = HttpHeadKind::Connect;
        // Searched in the raw bytes, not in `text`: the lossy decoding can change lengths, and the
        // offset is used on the bytes as received.
        auto end = bytes.find("\r\n\r\n");
        head.body_offset = end == std::string_view::npos ? bytes.size() : end + 4;
        return head;
    }
    if (auto scheme = target.find("://"); scheme != std::string_view::npos) {
        std::string_view authority = target.substr(scheme + 3);
        if (auto slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
        split_authority(authority, target.substr(0, 5) == "https" ? 443 : 80, head);
    } else {
        split_authority(host_header(text), 80, head);
    }
    if (head.host.empty()) return HttpProxyHead{};
    head.kind = HttpHeadKind::Forward;
    return head;
}

std::string socks_reply(std::uint8_t code) {
    // The length is given since the text holds zero bytes, at which a plain literal would end.
    if (code == kSocksSucceeded) return std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
    std::string r("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    r[1] = static_cast<char>(code);
    return r;
}

std::string format_ipv6_groups(const std::uint8_t* b) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", (unsigned(b[2 * i]) << 8) | b[2 * i + 1]);
        if (i) out += ':';
        out += buf;
    }
    return out;
}

SocksParse parse_socks(std::string_view bytes) {
    SocksParse p;
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (bytes.size() < 2) return p;
    if (b[0] != 5) {
        p.step = SocksStep::Close;
        return p;
    }
    const std::size_t greeting = 2 + b[1];
    if (bytes.size() < greeting) return p;
    // Set before the request is complete: a client may wait for the method choice before it sends
    // its request, so the caller must be able to answer the greeting alone.
    p.greeting_size = greeting;
    std::size_t at = greeting;
    if (bytes.size() < at + 4) return p;
    if (b[at] != 5 || b[at + 1] != 1) {
        p.step = SocksStep::Reply;
        p.code = kSocksCommandNotSupported;
        p.consumed = at + 4;
        return p;
    }
    const std::uint8_t type = b[at + 3];
    at += 4;
    std::string host;
    if (type == 1) {
        if (bytes.size() < at + 4) return p;
        host = std::to_string(b[at]) + "." + std::to_string(b[at + 1]) + "." + std::to_string(b[at + 2]) + "." +
               std::to_string(b[at + 3]);
        at += 4;
    } else if (type == 3) {
        if (bytes.size() < at + 1) return p;
        const std::size_t len = b[at];
        if (bytes.size() < at + 1 + len) return p;
        host = core::to_utf8_lossy(bytes.substr(at + 1, len));
        at += 1 + len;
    } else if (type == 4) {
        if (bytes.size() < at + 16) return p;
        host = format_ipv6_groups(b + at);
        at += 16;
    } else {
        p.step = SocksStep::Reply;
        p.code = kSocksAddressNotSupported;
        p.consumed = at;
        return p;
    }
    // A request for "example.com" port 443 takes 4 + 1 + 11 + 2 = 18 bytes; the port bytes 1 and
    // 187 give 256 + 187 = 443. Host, port and the Connect step are set only once all of it is
    // there.
    if (bytes.size() < at + 2) return p;
    p.port = static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
    p.host = std::move(host);
    p.step = SocksStep::Connect;
    p.consumed = at + 2;
    return p;
}

}  // namespace orvo::sandbox
