#pragma once
// The request an app asks its HTTP proxy to send, read from the JSON body:
// {"url", "method"?, "headers"?, "body"?}. Reading refuses what can be
// refused without knowing the app: no url (400 "missing url field"); a
// method other than GET, POST, PUT, PATCH, DELETE (400 "unsupported
// method") and a header name or value that could end or split the header
// (400 "invalid header") are kept as `refusal`, to be answered only after
// the app's permission for the URL's host has been checked.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server::apps {

struct ProxyRefusal {
    int status = 400;
    std::string text;  // the whole plain-text body
};

struct ProxyAsk {
    std::string url;     // as given
    std::string method;  // upper case
    // In ascending name order, each value a string or the empty text; an
    // app's own X-Orvo-App and the framing headers (Host, Content-Length,
    // Transfer-Encoding, Connection) are left out.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<ProxyRefusal> refusal;
};

std::expected<ProxyAsk, ProxyRefusal> read_proxy_ask(const nlohmann::json& body);

// The method text in upper case as Unicode maps it for the letters that
// matter (ASCII, and the dotless i and long s that become I and S).
std::string upper_method(std::string_view method);

// A header name is an RFC 9110 token; a value holds no CR, LF or NUL.
bool valid_header(std::string_view name, std::string_view value);

}  // namespace orvo::server::apps
