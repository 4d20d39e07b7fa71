#include "support/header_relay.h"

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/http_server.h"
#include "net/router.h"

namespace orvo::test {

HeaderRelay::HeaderRelay(std::string target_url, std::string header_name, std::string header_value) {
    auto client = std::make_shared<net::HttpClient>();
    net::Router router;
    router.fallback([client, target = std::move(target_url), name = std::move(header_name),
                     value = std::move(header_value)](net::Request& req) {
        net::HttpRequest out;
        out.method = req.method;
        out.url = target;
        out.body = req.body;
        out.timeout = std::chrono::seconds(120);
        for (const char* pass : {"content-type", "accept", "mcp-protocol-version", "mcp-session-id", "last-event-id"}) {
            if (auto v = req.headers.get(pass)) out.headers.set(pass, *v);
        }
        out.headers.set(name, value);
        auto answer = client->send(std::move(out));
        if (!answer) return net::Response::text(502, answer.error().message, "text/plain");
        auto type = answer->headers.get("content-type");
        auto r = net::Response::text(answer->status, answer->body,
                                     type ? std::string(*type) : std::string("application/octet-stream"));
        if (auto session = answer->headers.get("mcp-session-id")) r.headers.set("mcp-session-id", *session);
        return r;
    });
    net::ServerOptions opts;
    opts.host = "127.0.0.1";
    opts.port = 0;
    server_ = std::make_unique<net::HttpServer>(std::move(router), opts);
    if (auto st = server_->start(); !st) ADD_FAILURE() << "relay did not start: " << st.error();
}

HeaderRelay::~HeaderRelay() { server_->stop(); }

std::string HeaderRelay::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
}

}  // namespace orvo::test
