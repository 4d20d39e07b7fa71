/*
 * Serialises the head of a buffered HTTP response straight into the caller's string. The
 * response's own fields are walked before the connection field is written, because one of them can
 * still turn keep-alive off.
 */
#include "net/response_head.h"

#include <boost/beast/http/status.hpp>

#include <charconv>
#include <string_view>

namespace orvo::net::detail {

namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ", 2);
    out.append(trim_ows(value));
    out.append("\r\n", 2);
}

}  // namespace

void append_response_head(std::string& out, const Response& resp, unsigned version, bool& keep,
                          std::optional<std::size_t> content_length) {
    const auto code = static_cast<unsigned>(resp.status);
    // Both numbers are split into digits by hand: version 11 gives "1.1" and status 404 gives '4',
    // '0', '4'. A status must stay below 1000, since code / 100 has to fit one character.
    const char line[] = {'H',
                         'T',
                         'T',
                         'P',
                         '/',
                         static_cast<char>('0' + version / 10),
                         '.',
                         static_cast<char>('0' + version % 10),
                         ' ',
                         static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + (code / 10) % 10),
                         static_cast<char>('0' + code % 10),
                         ' '};
    out.append(line, sizeof line);
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
    out.append(reason.data(), reason.size());
    out.append("\r\n", 2);
    for (const auto& [name, value] : resp.headers) {
        // The framing is decided by the caller through content_length, so a handler's own value
        // must not reach the wire beside it.
        if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) continue;
        if (iequals(name, "connection")) {
            if (iequals(value, "close")) keep = false;
            continue;
        }
        append_field(out, name, value);
    }
    // HTTP/1.0 closes by default and HTTP/1.1 persists by default, so the field is written only
    // where the decision departs from the default.
    if (version < 11) {
        if (keep) append_field(out, "Connection", "keep-alive");
    } else if (!keep) {
        append_field(out, "Connection", "close");
    }
    if (content_length) {
        // A 64-bit size has at most 20 digits, so to_chars cannot run out of room.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, *content_length).ptr;
        append_field(out, "Content-Length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    out.append("\r\n", 2);
}

}  // namespace orvo::net::detail
