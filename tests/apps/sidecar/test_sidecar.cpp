// A sidecar for the app tests: serves HandleRequest on $ORVO_APP_SOCK with
// a few routes that show what reached it and answer on demand.
//
//   echo...                  200, JSON of what arrived
//   env/NAME, env            one variable, or the sorted names
//   status?code=N&h=K:V      status N (0: left out) and the given headers
//   big?n=N                  a body of N bytes
//   grpc-error?code=C&msg=M  a failed call
//   sleep?ms=N               answers after N ms
//   exit?code=N              answers, then ends with N
//   tools/add                {"a","b"} in the body, a+b back
//   anything else            404 "no route"
//
// Files in $ORVO_APP_DIR change how it starts: "no-socket" (never listens),
// "ignore-sigterm".
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "proto/apps/v0/ui.grpc.pb.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// The fallback is for an unset variable; one that is set but empty comes back empty.
std::string env_or(const char* name, std::string fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes URL encoding: "no%20way" becomes "no way", as 2 * 16 + 0 is 32, the space. A percent sign
// without two hex digits after it stays as it is.
std::string decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// Splits at & and the first = before decoding, so an encoded %26 or %3D inside a value does not
// cut it. A part without = gets an empty value, and empty parts are skipped. Repeated keys are all
// kept, which the `h` parameter needs.
std::multimap<std::string, std::string> query_of(const std::string& q) {
    std::multimap<std::string, std::string> out;
    std::size_t at = 0;
    while (at <= q.size() && !q.empty()) {
        auto amp = q.find('&', at);
        auto part = q.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        auto eq = part.find('=');
        if (!part.empty())
            out.emplace(decoded(part.substr(0, eq)), eq == std::string::npos ? "" : decoded(part.substr(eq + 1)));
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return out;
}

// The fallback stands in for a missing key, not for a key with an empty value.
std::string first(const std::multimap<std::string, std::string>& q, const std::string& key, std::string fallback = "") {
    auto it = q.find(key);
    return it == q.end() ? fallback : it->second;
}

class Service final : public apps::v0::UIService::Service {
    grpc::Status HandleRequest(grpc::ServerContext* ctx, const apps::v0::HttpRequest* req,
                               apps::v0::HttpResponse* resp) override {
        // Tool calls send "/echo/42" and direct calls "echo/x"; without leading slashes both match
        // the same routes. The echo answer still reports the path as it came.
        std::string route = req->path();
        while (!route.empty() && route.front() == '/') route.erase(0, 1);
        const auto q = query_of(req->query());
        if (route.starts_with("echo")) {
            nlohmann::json headers = nlohmann::json::object();
            for (const auto& [k, v] : req->headers()) headers[k] = v;
            std::string agent;
            for (const auto& [k, v] : ctx->client_metadata())
                if (k == "user-agent") agent = std::string(v.data(), v.size());
            const auto authority = ctx->ExperimentalGetAuthority();
            nlohmann::json out{{"method", req->method()}, {"path", req->path()},       {"query", req->query()},
                               {"headers", headers},      {"body", req->body()},       {"authority", std::string(authority.data(), authority.size())},
                               {"user_agent", agent}};
            resp->set_status_code(200);
            (*resp->mutable_headers())["content-type"] = "application/json";
            // The body may hold bytes that are not UTF-8, on which dump() would throw by default;
            // `replace` writes a replacement character for them instead.
            resp->set_body(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } else if (route == "env") {
            std::vector<std::string> names;
            for (char** e = environ; *e; ++e) {
                std::string entry(*e);
                names.push_back(entry.substr(0, entry.find('=')));
            }
            std::sort(names.begin(), names.end());
            resp->set_status_code(200);
            resp->set_body(nlohmann::json(names).dump());
        } else if (route.starts_with("env/")) {
            const char* v = std::getenv(route.substr(4).c_str());
            // A variable that is set but empty answers 200 with an empty body, which keeps it
            // apart from an unset one.
            resp->set_status_code(v ? 200 : 404);
            resp->set_body(v ? v : "unset");
        } else if (route == "status") {
            resp->set_status_code(std::stoi(first(q, "code", "0")));
            for (auto [it, end] = q.equal_range("h"); it != end; ++it) {
                // Cuts at the first colon, so "x-a:b:c" gives x-a the value "b:c". Without a colon
                // the header is set with an empty value, and a repeated name overwrites the
                // earlier one.
                auto colon = it->second.find(':');
                (*resp->mutable_headers())[it->second.substr(0, colon)] =
                    colon == std::string::npos ? "" : it->second.substr(colon + 1);
            }
            resp->set_body(req->body());
        } else if (route == "big") {
            resp->set_status_code(200);
            resp->set_body(std::string(std::stoul(first(q, "n", "0")), 'b'));
        } else if (route == "grpc-error") {
            return grpc::Status(static_cast<grpc::StatusCode>(std::stoi(first(q, "code", "13"))), first(q, "msg"));
        } else if (route == "sleep") {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(first(q, "ms", "0")));
            // Sleeps in steps of 5 ms so that a cancelled call gives its thread back soon instead
            // of holding it for the full time.
            while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            resp->set_status_code(200);
            resp->set_body("slept");
        } else if (route == "exit") {
            const int code = std::stoi(first(q, "code", "1"));
            // Ending right here would lose the answer, so a separate thread waits 50 ms for it to
            // go out. _exit then ends the process without running destructors or exit handlers, so
            // there is no orderly shutdown.
            std::thread([code] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                _exit(code);
            }).detach();
            resp->set_status_code(200);
            resp->set_body("bye");
        } else if (route == "tools/add") {
            // With exceptions turned off, broken JSON yields a discarded value. That is not an
            // object, so it gets the same 400 as missing fields.
            auto in = nlohmann::json::parse(req->body(), nullptr, false);
            if (!in.is_object() || !in.contains("a") || !in.contains("b")) {
                resp->set_status_code(400);
                resp->set_body("need a and b");
            } else {
                resp->set_status_code(200);
                resp->set_body(std::to_string(in["a"].get<long long>() + in["b"].get<long long>()));
            }
        } else {
            resp->set_status_code(404);
            resp->set_body("no route");
        }
        return grpc::Status::OK;
    }
};

}  // namespace

int main() {
    const std::filesystem::path dir = env_or("ORVO_APP_DIR", ".");
    const std::string sock = env_or("ORVO_APP_SOCK");
    const bool ignore_term = std::filesystem::exists(dir / "ignore-sigterm");
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (ignore_term) {
        signal(SIGTERM, SIG_IGN);
    } else {
        // Has to come before the gRPC server starts its threads: one that did not block SIGTERM
        // could receive it, and the default action would end the process before the orderly
        // shutdown.
        pthread_sigmask(SIG_BLOCK, &term, nullptr);  // taken by sigwait below, threads inherit the mask
    }
    if (sock.empty() || std::filesystem::exists(dir / "no-socket")) {
        // SIGTERM is blocked or ignored by now, so a sidecar held here does not end on it and
        // takes a SIGKILL.
        for (;;) pause();
    }
    Service service;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + sock, grpc::InsecureServerCredentials());
    // gRPC limits received messages to 4 MiB by default. Lifting both limits here leaves the
    // client's cap as the one the tests meet and lets a 10 MiB request in.
    builder.SetMaxReceiveMessageSize(-1);
    builder.SetMaxSendMessageSize(-1);
    builder.RegisterService(&service);
    auto server = builder.BuildAndStart();
    if (!server) {
        std::cerr << "sidecar could not listen on " << sock << std::endl;
        return 1;
    }
    std::cout << "sidecar listening" << std::endl;
    if (ignore_term) {
        // Nothing calls Shutdown on this path, so the process serves until it is killed.
        server->Wait();
        return 0;
    }
    int sig = 0;
    sigwait(&term, &sig);
    // Running calls get one second to finish and are then cancelled, which also ends a long sleep
    // route, as it watches for cancellation.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    std::cout << "sidecar stopping" << std::endl;
    return 0;
}
