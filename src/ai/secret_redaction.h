#pragma once
// The secrets one provider request carried (its key, bearer token, key
// headers, key-like query values), and texts cleaned of them. A vendor may
// quote what it was sent in an error body; that text reaches logs, HTTP
// answers and every client socket, so it is cleaned where the provider
// builds its error.
//
//   SecretRedactor r = request_secrets(request);
//   log.warn("provider error", {{"body", r.redact(body)}});
#include <string>
#include <string_view>
#include <vector>

namespace orvo::net {
struct HttpRequest;
}

namespace orvo::ai {

inline constexpr std::string_view kRedactedMark = "[redacted]";

class SecretRedactor {
public:
    // Secrets shorter than this are not looked for: so short a value masks
    // ordinary words and protects nothing.
    static constexpr std::size_t min_length = 4;

    // Adds a secret, with the spellings a quoting vendor may give it (JSON
    // escaped, percent-encoded and decoded).
    void add(std::string_view secret);
    bool empty() const { return secrets_.empty(); }

    // Whether `text` holds one of the secrets.
    bool finds(std::string_view text) const;
    // `text` with every occurrence of every secret replaced by "[redacted]".
    std::string redact(std::string_view text) const;

private:
    void add_spelling(std::string s);
    std::vector<std::string> secrets_;  // longest first
};

// The secrets of a request: the values of Authorization and
// Proxy-Authorization (whole and without their scheme word), Cookie, and of
// every header whose name speaks of a secret (secrets::is_secret_name:
// x-api-key, x-goog-api-key, api-key, ...); the URL's password; the values
// of its query parameters whose names speak of a secret (Gemini's key=).
SecretRedactor request_secrets(const net::HttpRequest& request);

}  // namespace orvo::ai
