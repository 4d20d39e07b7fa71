// The inbox stays quick while passwords are hashed: 20 clients list the
// local user's notifications (GET /api/v1/notifications) over loopback while
// 4 clients keep signing in, each sign-in doing a bcrypt verification at
// cost 12 (real router, real migrated database, real server). Reports the
// GET latency percentiles; the target is a p99 under 20 ms.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "db/profile_queries.h"
#include "db/store.h"
#include "net/http_server.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/test_app_state.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One request on a fresh connection; the status code, 0 on failure.
int http_request(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body = {}) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence the two conversions.
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return 0;
    }
    // Asking the server to close the connection matters to the read loop below, which takes the
    // end of the stream as the end of the answer and does not parse a length.
    std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    // A request without a body, such as the GET, sends neither of these two headers.
    if (!body.empty())
        req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // The empty line ends the headers and is needed even when no body follows.
    req += "\r\n" + body;
    // A send may accept only part of the data, so the loop goes on from the first unsent byte
    // until the whole request is out.
    for (std::size_t sent = 0; sent < req.size();) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the whole process; with it the call just returns an error.
        auto n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[8192];
    for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is the end of the stream and a negative value an error. Both end the reading, and
        // whatever has arrived by then is still parsed.
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Twelve bytes is the shortest text that holds a status: "HTTP/1.1 " takes nine and the code
    // three. For "HTTP/1.1 401 ..." the number starts at offset 9, and atoi stops at the space
    // after it.
    if (answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

// Owns the temporary folder, the application state over its database, and the running server.
// Construction either finishes with a server that accepts requests or aborts the process, so the
// benchmark needs no check of its own.
struct AccountServer {
    AccountServer() {
        core::init_logging({.dir = {}, .filter = "warn", .console = true});
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-bench-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it gets the string's own buffer, and
        // the path is taken from the string only afterwards.
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        auto opened = db::open_store((dir / "orvo.db").string());
        if (!opened) std::abort();
        auto& s = state;
        s.config().Auth.AccessSecret = "bench-account-load-secret-0123456789abcdef";
        s.config().App.Domain = "localhost";
        s.store() = *opened;
        // The rows below and the state must name the same user, since the requests carry no
        // credentials and list the local user's notifications.
        auto local = db::ensure_local_user(*s.store());
        if (!local) std::abort();
        s.local_user_id() = *local;
        auto conn = s.store()->get_conn();
        if (!conn) std::abort();
        // There are more rows than the 50 a reader asks for, and each gets its own creation time,
        // one second after the row before.
        for (int i = 0; i < 200; ++i) {
            auto r = (*conn)->execute(
                "INSERT INTO notifications (id, user_id, type, title, body, created_at) VALUES (?1, ?2, 'system', "
                "'Title', 'Some body text', ?3)",
                {"n" + std::to_string(i), *local, 1'800'000'000 + i});
            if (!r) std::abort();
        }
        net::ServerOptions opts;
        opts.host = "127.0.0.1";
        // Port 0 lets the system pick a free port; the benchmark reads the chosen one back from
        // the server.
        opts.port = 0;
        http = std::make_unique<net::HttpServer>(state.router(state.default_router_parts()),
                                                 opts);
        if (!http->start()) std::abort();
    }
    // The order matters: the server stops first, then assigning an empty state lets go of the
    // store held here, and only then is the folder with the database removed.
    ~AccountServer() {
        http->stop(2s);
        state = server::test::TestAppState();
        // Passing an error code makes a failed removal report through it, where the other overload
        // would throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    server::test::TestAppState state;
    std::unique_ptr<net::HttpServer> http;
};

void BM_NotificationsWhileSigningIn(benchmark::State& st) {
    constexpr int kReaders = 20;
    // With an argument of 0 no sign-in thread starts and the wait before the readers ends at once.
    const int kSignIns = static_cast<int>(st.range(0));
    constexpr int kRequestsPerReader = 50;
    AccountServer server;
    const std::uint16_t port = server.http->port();
    std::vector<double> latencies_ms;
    std::int64_t hashes = 0;
    for (auto _ : st) {
        // The threads hold references to these locals, so they must all be joined before the
        // iteration ends.
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> sign_ins{0};
        std::vector<std::thread> hashers;
        for (int h = 0; h < kSignIns; ++h) {
            // The thread number is captured by value because the loop variable changes while the
            // thread runs.
            hashers.emplace_back([&, h] {
                // A new address each time: each is verified against the dummy
                // hash (full bcrypt work) and none reaches its address's limit.
                for (int i = 0; !stop.load(); ++i) {
                    const std::string body = R"({"email":"load)" + std::to_string(h) + "-" + std::to_string(i) +
                                             R"(@example.test","password":"not the password"})";
                    // Only a 401, the answer to a wrong password, counts as a sign-in; other
                    // statuses and failed connections are left out.
                    if (http_request(port, "POST", "/api/v1/auth/login", body) == 401) ++sign_ins;
                }
            });
        }
        // Let the hashing get going before measuring.
        while (sign_ins.load() < kSignIns) std::this_thread::yield();
        // Each reader appends to its own vector, so no lock is needed. The outer vector has its
        // full size before the threads start and must not grow while they run.
        std::vector<std::vector<double>> per_reader(kReaders);
        std::atomic<int> failures{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&, r] {
                for (int i = 0; i < kRequestsPerReader; ++i) {
                    auto t0 = Clock::now();
                    if (http_request(port, "GET", "/api/v1/notifications?limit=50") != 200) ++failures;
                    // The time covers connecting, sending and reading to the end of the stream,
                    // and is recorded for a failed request too.
                    per_reader[r].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
            });
        }
        for (auto& t : readers) t.join();
        // The sign-ins stop only after the last reader is done, so the load lasts through every
        // measured GET. The count is read after the join, when it can no longer change.
        stop = true;
        for (auto& t : hashers) t.join();
        hashes += sign_ins.load();
        if (failures.load() > 0) st.SkipWithError("a notification request failed");
        for (auto& v : per_reader) latencies_ms.insert(latencies_ms.end(), v.begin(), v.end());
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    // Needs the sorted list. One iteration gives 20 x 50 = 1,000 samples, so 0.99 picks index 990,
    // the 991st smallest. The cap at the last index keeps a fraction of 1.0 in range.
    auto pct = [&](double p) {
        if (latencies_ms.empty()) return 0.0;
        return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(p * latencies_ms.size()))];
    };
    st.counters["get_p50_ms"] = pct(0.50);
    st.counters["get_p99_ms"] = pct(0.99);
    st.counters["get_max_ms"] = latencies_ms.empty() ? 0.0 : latencies_ms.back();
    st.counters["sign_ins"] = static_cast<double>(hashes);
    std::fprintf(stderr, "GET /notifications: p50 %.2f ms, p99 %.2f ms, max %.2f ms; %lld sign-ins\n", pct(0.50),
                 pct(0.99), latencies_ms.empty() ? 0.0 : latencies_ms.back(), static_cast<long long>(hashes));
    // The limit applies to the baseline run without sign-ins as well.
    if (pct(0.99) >= 20.0) st.SkipWithError("p99 of GET /notifications is 20 ms or more");
}
// Arg: the number of concurrent sign-ins (0 gives the baseline).
BENCHMARK(BM_NotificationsWhileSigningIn)->Arg(0)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
