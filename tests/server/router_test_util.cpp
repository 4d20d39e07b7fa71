/*
 * Puts a router behind a real HTTP server on the loopback address and talks to it over a plain
 * socket, so tests see the status, headers and body as they were sent. A request is composed as
 * text with its missing headers filled in, sent as it stands, read until the connection ends and
 * then parsed. The echo handlers answer with their own name and path parameters, which shows where
 * a request was routed.
 */
#include "router_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/http/route_table.h"
#include "test_app_state.h"

namespace orvo::server::test {

// Names match in any case and the first match wins. A missing header and an empty one both give an
// empty string; has_header() tells them apart.
std::string RawResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (net::iequals(n, name)) return v;
    }
    return {};
}

bool RawResponse::has_header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (net::iequals(n, name)) return true;
    }
    return false;
}

RouterServer::RouterServer(RouterParts parts, std::string app_domain, std::shared_ptr<EventHub> hub) {
    net::ServerOptions opts;
    opts.host = "127.0.0.1";
    // Port 0 lets the system pick a free port; port() supplies the number for the Host header and
    // the connection.
    opts.port = 0;
    server_ = std::make_unique<net::HttpServer>(
        router_over(std::move(parts), kTestSecret, std::move(app_domain), std::move(hub)), opts);
    auto st = server_->start();
    if (!st) ADD_FAILURE() << "server did not start: " << st.error();
}

RouterServer::~RouterServer() { server_->stop(); }

RawResponse RouterServer::request(std::string_view method, std::string_view target, std::string headers,
                                  std::string_view body) const {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool has_host = false;
    bool has_connection = false;
    for (std::size_t pos = 0; pos < headers.size();) {
        auto end = headers.find("\r\n", pos);
        auto line = std::string_view(headers).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (line.size() >= 5 && net::iequals(line.substr(0, 5), "host:")) has_host = true;
        if (line.size() >= 11 && net::iequals(line.substr(0, 11), "connection:")) has_connection = true;
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    // raw() reads until the server closes the connection. With a keep-alive header from the caller
    // it returns only after 20 seconds of silence.
    if (!has_connection) text += "Connection: close\r\n";
    // Each line in `headers` has to end in CRLF, because the next header or the blank line is
    // appended directly behind it.
    text += headers;
    // An empty POST or PUT still announces a length of 0; other methods without a body send no
    // length.
    if (!body.empty() || method == "POST" || method == "PUT") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return raw(text);
}

RawResponse RouterServer::raw(std::string_view text) const {
    RawResponse out;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        ADD_FAILURE() << "connect failed";
        return out;
    }
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send() may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error return instead of a SIGPIPE that would end the test
        // program.
        auto n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string data;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 20 seconds apply to each wait for data, not to the whole answer.
        if (::poll(&p, 1, 20'000) <= 0) break;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos) return out;
    std::string_view head(data.data(), head_end);
    auto first = head.find("\r\n");
    auto status_line = head.substr(0, first);
    // In "HTTP/1.1 200 OK" the code takes up characters 9 to 11, so the line needs at least 12.
    if (status_line.size() >= 12) out.status = std::stoi(std::string(status_line.substr(9, 3)));
    // `first` stands on the CRLF before the next header line. The last line has none after it, so
    // `next` becomes npos and ends the loop.
    while (first != std::string_view::npos) {
        auto start = first + 2;
        auto next = head.find("\r\n", start);
        auto line = head.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        first = next;
    }
    std::string body = data.substr(head_end + 4);
    if (net::iequals(out.header("transfer-encoding"), "chunked")) {
        std::string decoded;
        std::size_t pos = 0;
        for (;;) {
            auto eol = body.find("\r\n", pos);
            if (eol == std::string::npos) break;
            // The size is hexadecimal: "1a" announces 26 bytes. The position then skips the size
            // line, the data and the CRLF behind it; a size of 0 ends the body.
            auto size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
            if (size == 0) break;
            decoded += body.substr(eol + 2, size);
            pos = eol + 2 + size + 2;
        }
        body = decoded;
    }
    out.body = body;
    return out;
}

ApiHandlers echo_handlers() {
    ApiHandlers h;
    for (const auto& route : api_route_table()) {
        std::string name(route.handler);
        // The name is captured by value because the handler outlives this pass of the loop.
        h.set(name, [name](net::Request& req) {
            nlohmann::json params = nlohmann::json::object();
            for (const auto& [k, v] : req.path_params) params[k] = v;
            return json_response(nlohmann::json{{"handler", name}, {"params", params}});
        });
    }
    return h;
}

}  // namespace orvo::server::test
