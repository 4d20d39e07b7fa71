/*
 * Turns the JSON body of an app's proxy call into a ProxyAsk, or into a ProxyRefusal when there is
 * no usable url. A missing url ends the reading at once, whereas a bad method or header is stored
 * in the ask and reading goes on. Small helpers normalise the method, check header text and pick
 * out the headers that are not passed on.
 */
#include "server/apps/app_api_proxy_request.h"

#include <nlohmann/json.hpp>

#include "net/http_types.h"
#include "wire/requests.h"

namespace orvo::server::apps {

namespace {

using nlohmann::json;

// Letters and digits are tested by range, so the locale has no say; bytes from 0x80 up match
// nothing and fail.
bool token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Headers the proxy sets itself or that frame the request.
bool dropped_header(std::string_view name) {
    // Header names are case-insensitive in HTTP, so "HOST" is dropped just like "host".
    for (std::string_view n : {"x-orvo-app", "host", "content-length", "transfer-encoding", "connection"}) {
        if (net::iequals(name, n)) return true;
    }
    return false;
}

}  // namespace

// Each special letter is two UTF-8 bytes, so the extra ++i skips the second: "po", C5 BF, "t"
// becomes "POST". Other bytes are copied unchanged. At the last byte substr returns a single
// character, which matches neither pair.
std::string upper_method(std::string_view method) {
    std::string out;
    out.reserve(method.size());
    for (std::size_t i = 0; i < method.size(); ++i) {
        char c = method[i];
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else if (method.substr(i, 2) == "\xC4\xB1") {  // U+0131 dotless i
            out += 'I';
            ++i;
        } else if (method.substr(i, 2) == "\xC5\xBF") {  // U+017F long s
            out += 'S';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

bool valid_header(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!token_char(c)) return false;
    }
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

std::expected<ProxyAsk, ProxyRefusal> read_proxy_ask(const json& body) {
    if (!body.is_object()) return std::unexpected(ProxyRefusal{400, "missing url field"});
    namespace key = wire::app_http_proxy;
    auto url = body.find(key::url);
    if (url == body.end() || !url->is_string()) return std::unexpected(ProxyRefusal{400, "missing url field"});
    ProxyAsk ask;
    ask.url = url->get<std::string>();
    auto method = body.find(key::method);
    // An absent or non-string method counts as GET, but an empty string is kept and fails the
    // method check below.
    ask.method = method != body.end() && method->is_string() ? upper_method(method->get<std::string>()) : "GET";
    if (auto b = body.find(key::body); b != body.end() && b->is_string()) ask.body = b->get<std::string>();
    if (auto h = body.find(key::headers); h != body.end() && h->is_object()) {
        for (const auto& [name, value] : h->items()) {
            // A value that is not a string, such as 5 or null, becomes the empty text and the
            // header is kept.
            std::string text = value.is_string() ? value.get<std::string>() : std::string();
            // Validity is tested before dropped_header, so a Host header holding a line break is
            // refused, not quietly left out. Only the first bad header sets the refusal.
            if (!valid_header(name, text)) {
                if (!ask.refusal) ask.refusal = ProxyRefusal{400, "invalid header"};
                continue;
            }
            if (dropped_header(name)) continue;
            ask.headers.emplace_back(name, std::move(text));
        }
    }
    // The comparison uses the upper-cased text, so "patch" passes. The refusal set below
    // overwrites one left by a bad header: TRACE with a bad header ends as "unsupported method".
    bool known = false;
    for (std::string_view m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) known = known || ask.method == m;
    // The method is judged before the headers, as the refusals are ordered.
    if (!known) ask.refusal = ProxyRefusal{400, "unsupported method"};
    return ask;
}

}  // namespace orvo::server::apps
