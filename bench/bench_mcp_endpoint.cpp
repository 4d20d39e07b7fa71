// The MCP endpoint under load: keyed "tools/list" requests over 8 kept-alive
// connections against a real server on loopback (a registry of 24 tools),
// with GET /health over the same connections as the reference. Target:
// 5,000 answers per second. The counter "answers_per_s" is what to read.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/mcp_api_key.h"
#include "core/log.h"
#include "net/http_server.h"
#include "server/test_app_state.h"
#include "server/router_parts.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace {

using namespace orvo;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs a real HTTP server inside the process and loads it from eight client threads, each with its
// own kept-alive socket and one request outstanding at a time. run_load() owns the server as a
// static, so both benchmarks use the same instance, while the sockets are opened and closed per
// run. The key here is both installed in the server and sent by mcp_request(), so the two sides
// must keep using the same constant. main() sets up logging before any benchmark can start the
// server.
constexpr const char* kKey = "bench-key-0123456789abcdef0123456789abcdef0123456789abcdef01234567";
constexpr int kConnections = 8;

// Gives tools/list something to describe: a name, a description and a small schema. The requests
// sent here list tools and do not run them, so execute() only has to exist.
class SchemaTool final : public tools::Tool {
public:
    explicit SchemaTool(std::string name) : name_(std::move(name)) {}
    // The view points into name_, so it is valid only as long as the tool object lives.
    std::string_view name() const override { return name_; }
    std::string description() const override { return "A tool named " + name_ + " that does one thing well."; }
    // The tree is built anew on each call, so its construction is part of the cost for a caller
    // that does not keep the result.
    json input_schema() const override {
        return json{{"type", "object"},
                    {"properties",
                     {{"action", {{"type", "string"}, {"description", "What to do"}}},
                      {"path", {{"type", "string"}, {"description", "Where"}}},
                      {"limit", {{"type", "integer"}, {"description", "How many"}}}}},
                    {"required", json::array({"action"})}};
    }
    tools::ToolResult execute(const tools::ToolContext&, json) const override { return tools::tool_result_ok("ok"); }

private:
    std::string name_;
};

struct Server {
    Server() {
        // Set for the whole process, before the router is built.
        config::set_process_mcp_api_key(kKey);
        server::test::TestAppState state;
        state.config().Auth.AccessSecret = "bench-secret-0123456789abcdef0123456789";
        state.config().App.Domain = "localhost";
        // A fresh registry, filled with tool_0 to tool_23, before the router parts are taken from
        // the state.
        state.tools() = tools::ToolRegistry::create();
        for (int i = 0; i < 24; ++i) state.tools()->register_tool(std::make_shared<SchemaTool>("tool_" + std::to_string(i)));
        auto parts = state.default_router_parts();
        net::ServerOptions opts;
        opts.host = "127.0.0.1";
        // Port 0 lets the system choose a free port; run_load() asks the started server for the
        // real one.
        opts.port = 0;
        http = std::make_unique<net::HttpServer>(state.router(std::move(parts)), opts);
        // A constructor has no benchmark state to report to, so a failed start ends the process.
        if (!http->start()) std::abort();
    }
    ~Server() { http->stop(std::chrono::seconds(2)); }
    std::unique_ptr<net::HttpServer> http;
};

// The caller owns the returned descriptor. If socket() fails, its -1 makes connect() fail as well,
// so the one check covers both.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    return fd;
}

// Sends one request and reads its whole answer (Content-Length framing);
// false when the connection failed or the status was not 200.
bool round_trip(int fd, const std::string& request, std::string& buffer) {
    std::size_t sent = 0;
    while (sent < request.size()) {
        // send() may take only part of the request, hence the loop over the rest. MSG_NOSIGNAL
        // turns a closed connection into an error return; without it SIGPIPE would end the
        // process.
        auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    buffer.clear();
    char chunk[65536];
    std::size_t head_end = std::string::npos;
    std::size_t total = 0;
    while (true) {
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // The header block is examined once, when its closing blank line has arrived. After that
        // only the byte count matters.
        if (head_end == std::string::npos) {
            head_end = buffer.find("\r\n\r\n");
            // Without this continue, total would still be 0 and the size test below would end the
            // loop on an incomplete header.
            if (head_end == std::string::npos) continue;
            // Leaving out the first letter matches it in either case; the second search covers a
            // lower-case "length". A hit beyond head_end lies in the body and does not count.
            auto at = buffer.find("ontent-Length: ");
            if (at == std::string::npos || at > head_end) at = buffer.find("ontent-length: ");
            if (at == std::string::npos || at > head_end) return false;
            // The search text is 15 characters long, so the number starts at at + 15, and stoul
            // stops at the line end. With head_end at 120 and a length of 50, the answer is
            // complete at 120 + 4 + 50 = 174 bytes.
            total = head_end + 4 + std::stoul(buffer.substr(at + 15));
        }
        if (buffer.size() >= total) break;
    }
    // "HTTP/1.1 " takes nine characters, so the status code is at offset 9.
    return buffer.compare(9, 3, "200") == 0;
}

void run_load(benchmark::State& state, const std::string& request) {
    static Server server;
    std::vector<int> fds;
    // Connected before the timed loop, so the handshakes are not part of the figure.
    for (int i = 0; i < kConnections; ++i) fds.push_back(connect_to(server.http->port()));
    // One iteration is 8 × 500 = 4,000 requests, and the four registered iterations make 16,000.
    const int per_connection = 500;
    std::int64_t answers = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<int> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int fd : fds) {
            // fd is captured by value because the loop variable changes while threads start. The
            // other captures are references, which hold because the threads are joined within the
            // same iteration.
            threads.emplace_back([&, fd] {
                std::string buffer;
                for (int i = 0; i < per_connection; ++i) {
                    if (!round_trip(fd, request, buffer)) ++failures;
                }
            });
        }
        for (auto& t : threads) t.join();
        // The span includes starting and joining the threads, spread over 4,000 answers.
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        answers += static_cast<std::int64_t>(kConnections) * per_connection;
        // The answers are counted as if all had succeeded, so a single failure marks the run as an
        // error.
        if (failures) state.SkipWithError("a request failed");
    }
    for (int fd : fds) ::close(fd);
    // Already divided by the measured seconds, so it is a plain counter and not one the library
    // turns into a rate.
    state.counters["answers_per_s"] = benchmark::Counter(static_cast<double>(answers) / seconds);
}

std::string mcp_request() {
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    // Content-Length is computed from the body, so changing the body keeps the framing right. No
    // Connection header is needed, as HTTP/1.1 keeps connections open by default.
    return "POST /agent/mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
           std::string(kKey) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_McpToolsList(benchmark::State& state) { run_load(state, mcp_request()); }
void BM_HealthReference(benchmark::State& state) {
    run_load(state, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The work happens in other threads, so the CPU time of the benchmark thread would say little;
// wall time is used instead.
BENCHMARK(BM_McpToolsList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_HealthReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
    // As the program logs: info and above to orvo.log, here in a scratch folder.
    auto dir = std::filesystem::temp_directory_path() / ("bench-mcp-" + std::to_string(::getpid()));
    // The process id in the folder name keeps runs at the same time from sharing a log.
    std::filesystem::create_directories(dir);
    orvo::core::init_logging({.dir = dir, .filter = "info", .console = false, .color = false});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up leaves the exit status alone.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
