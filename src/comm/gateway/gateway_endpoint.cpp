/*
 * Decides whether a gateway address may be dialled and derives the REST base URL from it. The two
 * public functions are independent and keep no state: the refusal check parses the address, while
 * the derivation rewrites it as plain text.
 */
#include "comm/gateway/gateway_endpoint.h"

#include "core/text.h"
#include "net/url.h"

namespace orvo::comm {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is not scanned again; `from`
    // must not be empty.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool loopback_host(std::string_view host) { return host == "localhost" || host == "::1" || host.starts_with("127."); }

}  // namespace

std::optional<std::string> gateway_url_refusal(std::string_view url) {
    auto refusal = "refusing plaintext ws:// gateway " + std::string(url);
    const std::string lower = core::ascii_lowercase(url);
    if (lower.starts_with("wss://")) return std::nullopt;
    if (!lower.starts_with("ws://")) return std::nullopt;  // not a WebSocket address: the dial says so
    auto rest = std::string_view(url).substr(5);
    // The authority ends at the first slash, question mark or hash, so an @ further on, in a path
    // or query, causes no refusal.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return refusal;
    auto parts = net::parse_url(url);
    if (!parts || !loopback_host(core::ascii_lowercase(parts->host))) return refusal;
    return std::nullopt;
}

std::string derive_api_url(const std::optional<std::string>& configured, std::string_view gateway_url) {
    if (configured) return *configured;
    if (gateway_url.find("localhost") != std::string_view::npos ||
        gateway_url.find("127.0.0.1") != std::string_view::npos)
        return "http://localhost:8888";
    std::string out(gateway_url);
    replace_all(out, "wss://comms.", "https://api.");
    replace_all(out, "ws://comms.", "http://api.");
    replace_all(out, "/ws", "");
    return out;
}

}  // namespace orvo::comm
