/*
 * Implements the value types and text helpers that the server's requests and responses are built
 * from. Header fields sit in a flat vector that is scanned linearly, so repeats and their order
 * survive, and name matching goes through iequals. Query text is split first and percent-decoded
 * afterwards, giving the map that Request::query_param searches. The Response factories only fill
 * in a value: a stream producer is stored, not run, until whoever sends the response calls it.
 * Nothing here locks, so an object shared between threads needs outside synchronisation.
 */
#include "net/http_types.h"

#include <cctype>

#include "core/text.h"

namespace orvo::net {

bool iequals(std::string_view a, std::string_view b) { return core::equals_ignore_ascii_case(a, b); }

// Removing first leaves exactly one field of that name, placed at the end rather than where the
// old one stood. Neither argument may be a view into this object's own entries, because remove can
// destroy that text before it is copied.
void Headers::set(std::string_view name, std::string_view value) {
    remove(name);
    entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::add(std::string_view name, std::string_view value) {
    entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

// The view points into the stored entry, so it is valid only until the headers are changed or
// destroyed. Copy it, as value_or does, to keep it longer.
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& e : entries_) {
        if (iequals(e.first, name)) return std::string_view(e.second);
    }
    return std::nullopt;
}

std::string Headers::value_or(std::string_view name, std::string_view fallback) const {
    auto v = get(name);
    // The fallback covers an absent field only; a field present with an empty value yields the
    // empty string.
    return std::string(v ? *v : fallback);
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : entries_) {
        if (iequals(e.first, name)) out.push_back(e.second);
    }
    return out;
}

// Works in a single pass, so decoded output is never decoded again: "%2541" becomes "%41", not
// "A".
std::string percent_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Both digits must lie inside the input. For "%20" at i = 0 the test is 2 < 3 and passes;
        // a trailing "%2" fails it and is copied literally.
        if (c == '%' && i + 2 < s.size()) {
            int hi = core::hex_digit_value(s[i + 1]), lo = core::hex_digit_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, the slash. The result is a raw byte, so the
                // output may hold NULs or text that is not valid UTF-8.
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own increment steps past the percent sign.
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

std::string percent_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // Unsigned matters twice: isalnum is undefined for negative values other than EOF, and the
    // shift below must give an index from 0 to 15. Byte 0xC3, for example, gives 12 and 3, written
    // as "%C3".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Separators are found in the raw text, so an encoded "%26" or "%3D" ends up as data inside a name
// or value instead of splitting it.
std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Skips the gaps left by doubled, leading or trailing ampersands, as in "a=1&&b=2".
        if (part.empty()) continue;
        // Only the first equals sign separates, so "a=b=c" gives the value "b=c". With none, as in
        // "flag", the whole part is the name and the value is empty.
        auto eq = part.find('=');
        auto name = percent_decode(part.substr(0, eq), true);
        auto value = eq == std::string_view::npos ? std::string{} : percent_decode(part.substr(eq + 1), true);
        out.emplace(std::move(name), std::move(value));  // first wins
    }
    return out;
}

// An absent parameter and an empty one both come back as an empty string; look in path_params
// directly to tell them apart.
std::string Request::param(std::string_view name) const {
    for (const auto& [k, v] : path_params) {
        if (k == name) return v;
    }
    return {};
}

// Unlike param, this separates a missing name (nullopt) from one given without a value (empty
// string). The name must be in decoded form, since the map's keys are.
std::optional<std::string> Request::query_param(std::string_view name) const {
    for (const auto& [k, v] : query_params) {
        if (k == name) return v;
    }
    return std::nullopt;
}

Response Response::text(int status, std::string body, std::string_view content_type) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", content_type);
    r.body = std::move(body);
    return r;
}

Response Response::json(int status, std::string json_text) {
    return text(status, std::move(json_text), "application/json");
}

Response Response::empty(int status) {
    Response r;
    r.status = status;
    return r;
}

// The body stays empty, because a set stream takes precedence over it.
Response Response::streamed(std::string_view content_type, StreamProducer producer, int status) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", content_type);
    r.stream = std::move(producer);
    return r;
}

Response Response::sse(StreamProducer producer) {
    Response r = streamed("text/event-stream", std::move(producer));
    r.headers.set("Cache-Control", "no-cache");
    return r;
}

// The phrases are string literals, so the returned views stay valid for the life of the program.
// Numbers missing from the table, such as 306 or 299, give nullopt, which lets a caller tell them
// from known codes.
std::optional<std::string_view> standard_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

std::string_view status_reason(int status) { return standard_reason(status).value_or("Unknown"); }

}  // namespace orvo::net
