/*
 * Finds model services by asking several loopback ports in parallel and keeping those that return
 * a usable model list. The port text is parsed once into a list that the handler holds; each
 * request then starts a fresh search over it. Every port has its own task and HTTP client, so the
 * searches share no state, and a port that fails simply drops out of the result.
 */
#include "server/providers/local_services.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/imap_client.h"
#include "server/http/handler_glue.h"
#include "server/providers/model_list_answer.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

std::optional<std::uint16_t> port_number(std::string_view text) {
    // The value is parsed into a wider type so that 70000 is refused by the range check and not
    // wrapped to 4464. Comparing `end` with the end of the text refuses "80x", and an empty word
    // fails as no number.
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The models of the service at `base_url`, or nothing when none answered
// with a list.
std::optional<std::vector<std::string>> served_models_at(const std::string& base_url,
                                                         std::chrono::milliseconds timeout) {
    auto req = net::HttpRequest::get(base_url + "/models");
    req.timeout = timeout;
    req.connect_timeout = timeout;
    req.follow_redirects = false;
    req.max_body_bytes = 1024 * 1024;
    // A socket to any address but this computer's is refused (and no proxy is used).
    req.address_filter = [](std::string_view ip) { return net::is_loopback_host(ip); };
    net::HttpClient http;
    auto res = http.send(req);
    // A body cut at the size limit is treated as no answer, since its list would be incomplete.
    if (!res || !res->ok() || res->body_truncated) return std::nullopt;
    auto ids = read_model_ids(res->body);
    if (!ids || ids->empty()) return std::nullopt;
    return std::move(*ids);
}

}  // namespace

std::vector<std::uint16_t> local_service_ports(const std::optional<std::string>& value) {
    std::vector<std::uint16_t> ports;
    if (value) {
        std::string_view rest = *value;
        while (!rest.empty()) {
            const auto at = rest.find_first_of(", \t");
            // "1234, 8080" gives "1234", an empty word between the comma and the blank, then
            // "8080"; port_number drops the empty one. Without a further separator the word is all
            // that remains.
            const auto word = rest.substr(0, at);
            rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
            auto port = port_number(word);
            if (port && std::ranges::find(ports, *port) == ports.end()) ports.push_back(*port);
        }
    }
    if (ports.empty()) ports.assign(std::begin(kDefaultLocalModelPorts), std::end(kDefaultLocalModelPorts));
    return ports;
}

std::vector<LocalService> find_local_services(const std::vector<std::uint16_t>& ports,
                                              std::chrono::milliseconds timeout) {
    std::vector<std::pair<std::string, std::future<std::optional<std::vector<std::string>>>>> asks;
    asks.reserve(ports.size());
    for (auto port : ports) {
        std::string base = "http://127.0.0.1:" + std::to_string(port) + "/v1";
        // The async launch policy starts each request now; a deferred one would run only at get()
        // and make the ports wait for each other. The task receives its own copy of `base`, so
        // moving the string on the next line is harmless.
        auto answer = std::async(std::launch::async, served_models_at, base, timeout);
        asks.emplace_back(std::move(base), std::move(answer));
    }
    std::vector<LocalService> found;
    // Answers are collected in the order of the ports, whichever came first. The waits overlap, so
    // the total is near the slowest port's time and not the sum.
    for (auto& [base, answer] : asks) {
        if (auto models = answer.get()) found.push_back(LocalService{std::move(base), std::move(*models)});
    }
    return found;
}

net::Handler local_services_handler(std::vector<std::uint16_t> ports) {
    return [ports = std::move(ports)](net::Request&) {
        wire::answers::FindLocalModelServicesAnswer out;
        for (auto& s : find_local_services(ports)) {
            out.services.push_back({.base_url = std::move(s.base_url), .models = std::move(s.models)});
        }
        return json_response(json(out));
    };
}

}  // namespace orvo::server
