// One large file of the files folder served by GET /api/v1/files/{path} over
// loopback (target: 1 GiB at 1 GB/s or more), next to a bare server that
// sends the same file from its descriptor in the same 256 KiB pieces with
// nothing else in the way. The client reads the answer from a plain socket
// and throws it away; the file sits in the page cache after the first round.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/env.h"
#include "net/http_server.h"
#include "server/test_app_state.h"
#include "server/files/file_handlers.h"
#include "server/router_parts.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks time fetch(), which opens a new connection, sends one GET and counts body bytes
// until the whole file has come. BM_FileRoute points it at the real router behind HttpServer,
// BM_BareFileServer at a hand-written accept loop on its own thread, so the gap between their
// rates is the cost of the server stack. Both read the one file made by the shared Fixture, and
// report() turns the byte total into a rate.
constexpr std::size_t kFileBytes = std::size_t{1} << 30;
constexpr std::size_t kPiece = 256 * 1024;

// The constructor sets ORVO_HOME, so fixture() has to run before BM_FileRoute builds its app
// state. The destructor removes the whole folder and ignores errors.
struct Fixture {
    fs::path home;
    fs::path file;
    Fixture() {
        char tmpl[] = "/tmp/orvo-bench-files-XXXXXX";
        home = ::mkdtemp(tmpl);
        fs::create_directories(home / "files");
        file = home / "files/big.bin";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string block(1 << 20, 'x');
        // The file size is a multiple of the 1 MiB block, so 1024 full writes give exactly
        // kFileBytes. A short write aborts, since fetch() and the Content-Length rely on that
        // size.
        for (std::size_t done = 0; done < kFileBytes; done += block.size())
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
        ::close(fd);
        (void)orvo::core::env::set("ORVO_HOME", home.string());
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

// Built on the first call and kept until the process exits, so the file is written once for all
// the runs. Callers ask for it before their timed loop, which keeps that write out of the
// measurement.
Fixture& fixture() {
    static Fixture f;
    return f;
}

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    return fd;
}

// Sends the request and reads until the connection closes or `expect` body
// bytes have come after the head; gives the body bytes read.
std::size_t fetch(std::uint16_t port, const std::string& target) {
    int fd = connect_to(port);
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) std::abort();
    std::string buf(1 << 20, '\0');
    std::size_t total = 0, body = 0;
    bool head_done = false;
    std::string head;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        // The head may arrive over several reads, so it is gathered until the blank line is found.
        // The read that completes it can already carry body bytes: with 1000 bytes gathered and
        // the blank line at 116, 1000 - 116 - 4 = 880 count as body.
        if (!head_done) {
            head.append(buf.data(), static_cast<std::size_t>(n));
            auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            head_done = true;
            body += head.size() - end - 4;
        } else {
            body += static_cast<std::size_t>(n);
        }
        // Stops at the last body byte, so the time does not include waiting for the server to
        // close.
        if (body >= kFileBytes) break;
    }
    ::close(fd);
    return body;
}

void report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // kIsRate divides by the elapsed time: five rounds are about 5.37 GB, so 5 seconds would show
    // about 1.07 GB/s.
    state.counters["GB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e9, benchmark::Counter::kIsRate);
}

void BM_FileRoute(benchmark::State& state) {
    auto& f = fixture();
    orvo::server::test::TestAppState app;
    app.config().Auth.AccessSecret = "bench-files-secret-0123456789abcdef-0123";
    app.config().App.Domain = "localhost";
    orvo::server::RouterParts parts;
    orvo::server::register_file_handlers({}, nullptr, parts.api);
    orvo::net::ServerOptions opts;
    opts.host = "127.0.0.1";
    // Port 0 lets the system pick a free port; http.port() is read only after start() has
    // succeeded.
    opts.port = 0;
    orvo::net::HttpServer http(app.router(std::move(parts)), opts);
    if (!http.start()) std::abort();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto got = fetch(http.port(), "/api/v1/files/big.bin");
        // fetch() does not look at the status line, so an error answer shows up here through its
        // smaller body.
        if (got != kFileBytes) state.SkipWithError("short answer");
        bytes += got;
    }
    report(state, bytes);
    http.stop(std::chrono::seconds(2));
    (void)f;
}

// The reference: accept, read the request head, write a fixed head and the
// file in 256 KiB preads, close.
void BM_BareFileServer(benchmark::State& state) {
    auto& f = fixture();
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 16) != 0) std::abort();
    // The bind used port 0, so the port really given has to be read back before the client can
    // connect.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t port = ntohs(a.sin_port);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        std::string piece(kPiece, '\0');
        while (!stop) {
            int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) break;
            // The request is read only to take it off the socket; its target is ignored and the
            // same file is sent to every client.
            char req[4096];
            (void)::read(c, req, sizeof req);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                     std::to_string(kFileBytes) + "\r\nConnection: close\r\n\r\n";
            (void)::write(c, head.data(), head.size());
            int fd = ::open(f.file.c_str(), O_RDONLY | O_CLOEXEC);
            off_t off = 0;
            for (;;) {
                ssize_t n = ::pread(fd, piece.data(), piece.size(), off);
                if (n <= 0) break;
                const char* p = piece.data();
                std::size_t left = static_cast<std::size_t>(n);
                // A socket write may take only part of the piece, so the rest is sent from where
                // it stopped.
                while (left > 0) {
                    ssize_t w = ::write(c, p, left);
                    if (w <= 0) break;
                    p += w;
                    left -= static_cast<std::size_t>(w);
                }
                off += n;
            }
            ::close(fd);
            ::close(c);
        }
    });
    std::size_t bytes = 0;
    for (auto _ : state) bytes += fetch(port, "/big.bin");
    report(state, bytes);
    // The flag alone cannot wake a thread blocked in accept4; shutting the listener down makes
    // that call fail and ends the loop. The join must come before the locals the thread holds by
    // reference go away.
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
}

}  // namespace

// The two servers take turns twice, so a drift between rounds can be told from a real difference.
// Wall time is used because much of the work happens on server threads, which the benchmark
// thread's CPU time would miss.
BENCHMARK(BM_BareFileServer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FileRoute)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BareFileServer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FileRoute)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
