/*
 * Builds one request from the program's base URL and the given path, sends it with a client made
 * for this call, and folds success and failure into one ApiAnswer.
 */
#include "support/api_call.h"

#include "net/http_client.h"

namespace orvo::test {

ApiAnswer api_call(const OrvoProcess& orvo, const std::string& method, const std::string& path,
                   std::optional<std::string> body, const std::string& content_type) {
    net::HttpClient http;
    net::HttpRequest req;
    req.method = method;
    req.url = orvo.base_url() + path;
    // Without a body no Content-Type is set; an empty string still counts as a body.
    if (body) {
        req.body = std::move(*body);
        req.headers.set("Content-Type", content_type);
    }
    auto r = http.send(req);
    if (!r) return {0, r.error().message, {}};
    return {r->status, r->body, std::string(r->headers.get("content-type").value_or(""))};
}

}  // namespace orvo::test
