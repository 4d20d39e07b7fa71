#include "ai/secret_redaction.h"

#include <algorithm>

#include "secrets/credential.h"
#include "net/http_client.h"

namespace orvo::ai {

namespace {

// The text as it stands inside a JSON string: quote, backslash and control
// characters escaped; `slash` also writes "/" as "\/", as some encoders do.
std::string json_escaped(std::string_view s, bool slash) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '/':
                out += slash ? "\\/" : "/";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// The value of an Authorization field without its scheme word ("Bearer",
// "Basic"): what follows the first run of spaces, when there is one.
std::string_view credentials_of(std::string_view value) {
    const auto space = value.find(' ');
    if (space == std::string_view::npos) return {};
    std::string_view rest = value.substr(space);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
}

bool is_credential_header(std::string_view name) {
    return net::iequals(name, "authorization") || net::iequals(name, "proxy-authorization") ||
           net::iequals(name, "cookie") || secrets::is_secret_name(name);
}

// The URL's password ("scheme://user:password@host") and the values of its
// key-like query parameters.
void add_url_secrets(SecretRedactor& r, std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        std::string_view rest = url.substr(scheme_end + 3);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            if (const auto colon = userinfo.find(':'); colon != std::string_view::npos) {
                r.add(userinfo.substr(colon + 1));
            }
        }
    }
    const auto q = url.find('?');
    if (q == std::string_view::npos) return;
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (secrets::is_secret_name(net::percent_decode(pair.substr(0, eq), true))) r.add(pair.substr(eq + 1));
    }
}

}  // namespace

void SecretRedactor::add_spelling(std::string s) {
    if (s.size() < min_length) return;
    if (std::ranges::find(secrets_, s) != secrets_.end()) return;
    secrets_.push_back(std::move(s));
    // Longest first: a secret that contains another is replaced whole.
    std::ranges::stable_sort(secrets_, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void SecretRedactor::add(std::string_view secret) {
    if (secret.size() < min_length) return;
    const std::string plain(secret);
    add_spelling(plain);
    add_spelling(json_escaped(plain, false));
    add_spelling(json_escaped(plain, true));
    add_spelling(net::percent_encode(plain));
    add_spelling(net::percent_decode(plain, true));
}

bool SecretRedactor::finds(std::string_view text) const {
    return std::ranges::any_of(secrets_, [&](const std::string& s) { return text.find(s) != std::string_view::npos; });
}

std::string SecretRedactor::redact(std::string_view text) const {
    std::string out(text);
    for (const std::string& s : secrets_) {
        std::size_t pos = 0;
        while ((pos = out.find(s, pos)) != std::string::npos) {
            out.replace(pos, s.size(), kRedactedMark);
            pos += kRedactedMark.size();
        }
    }
    return out;
}

SecretRedactor request_secrets(const net::HttpRequest& request) {
    SecretRedactor r;
    for (const auto& [name, value] : request.headers) {
        if (!is_credential_header(name)) continue;
        r.add(value);
        if (net::iequals(name, "authorization") || net::iequals(name, "proxy-authorization")) {
            r.add(credentials_of(value));
        }
    }
    add_url_secrets(r, request.url);
    return r;
}

}  // namespace orvo::ai
