/*
 * Asks a provider's service which models it offers and turns the answer into a list of ids or a
 * sentence saying why there is none. The provider type first selects the address and key header,
 * without any network traffic. The finished address is then checked, so an unusable one or a key
 * bound for plain http stops before anything is sent. After the single request, the status, the
 * body's completeness and the parsed ids are checked in turn, and the first failure ends the call
 * with its own text.
 */
#include "server/providers/served_models.h"

#include "net/http_client.h"
#include "net/imap_client.h"
#include "net/url.h"
#include "server/providers/model_list_answer.h"

namespace orvo::server {

namespace {

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The list request of a provider type, or why there is none.
std::expected<net::HttpRequest, std::string> list_request(const ModelListAsk& ask,
                                                          const ai::ProviderEndpoints& endpoints) {
    // Stripping the slashes lets the callers append a path that starts with one: a base ending in
    // "/v1/" gives "/v1/models", not "/v1//models".
    const auto base = [&](const std::string& fallback) {
        return without_trailing_slashes(ask.base_url.empty() ? fallback : ask.base_url);
    };
    const std::string& type = ask.provider;
    if (type == "openai" || type == "deepseek") {
        auto req = net::HttpRequest::get(base(type == "openai" ? endpoints.openai : endpoints.deepseek) + "/models");
        // With no key the header is left out altogether, so keyless local services get a plain
        // request.
        if (!ask.api_key.empty()) req.header("authorization", "Bearer " + ask.api_key);
        return req;
    }
    if (type == "anthropic") {
        auto req = net::HttpRequest::get(without_trailing_slashes(endpoints.anthropic) + "/v1/models");
        req.header("x-api-key", ask.api_key);
        req.header("anthropic-version", "2023-06-01");
        return req;
    }
    if (type == "google") {
        // The key goes in a header rather than the address, which logs and proxies keep.
        auto req = net::HttpRequest::get(without_trailing_slashes(endpoints.gemini) + "/v1beta/models");
        req.header("x-goog-api-key", ask.api_key);
        return req;
    }
    if (type == "ollama") return net::HttpRequest::get(base(endpoints.ollama) + "/api/tags");
    return std::unexpected("Unknown provider type: " + type);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> fetch_served_models(const ModelListAsk& ask,
                                                                         const ai::ProviderEndpoints& endpoints,
                                                                         std::chrono::milliseconds timeout) {
    auto req = list_request(ask, endpoints);
    if (!req) return std::unexpected(req.error());
    auto url = net::parse_url(req->url);
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
        return std::unexpected("the base URL is not an http or https address: " + ask.base_url);
    }
    // Must agree with list_request, which attaches no key for "ollama": a plain http Ollama on
    // another machine passes, while "openai" with a key at that same host is refused.
    const bool sends_key = ask.provider != "ollama" && !ask.api_key.empty();
    if (sends_key && url->scheme == "http" && !net::is_loopback_host(url->host)) {
        return std::unexpected("the key is sent over plain http only to this computer: use an https address");
    }
    req->timeout = timeout;
    req->connect_timeout = timeout;
    // 4 MiB, or 4,194,304 bytes; a longer answer is refused below rather than parsed from a cut
    // body.
    req->max_body_bytes = 4 * 1024 * 1024;
    net::HttpClient http;
    auto res = http.send(*req);
    if (!res) return std::unexpected("could not reach " + req->url + ": " + res.error().message);
    // Tested before the general status check, which would otherwise report a refused key as just
    // another HTTP error.
    if (res->status == 401 || res->status == 403) {
        return std::unexpected("the service refused the key (HTTP " + std::to_string(res->status) + ")");
    }
    if (!res->ok()) return std::unexpected("the service answered HTTP " + std::to_string(res->status) + " at " + req->url);
    if (res->body_truncated) return std::unexpected("the model list is too long to read");
    auto ids = read_model_ids(res->body);
    if (!ids) return std::unexpected(ids.error());
    // An empty list counts as a failure, so a successful result holds at least one id.
    if (ids->empty()) return std::unexpected("the service lists no models: type the model's name");
    return ids;
}

}  // namespace orvo::server
