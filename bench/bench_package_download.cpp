// A 256 MiB package archive downloaded from a loopback server through the
// cloud client's download (streamed to a private temporary file). Reports
// the throughput and how much the resident set grew at its peak (VmHWM)
// over what it was before the download.
//
//   build/bench/bench_package_download --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_memory.h"
#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/package_download.h"

namespace comm = orvo::comm;

namespace {

// Must stay a multiple of kPiece, because the server sends whole pieces: here 256 of them.
// Otherwise it would send more than the Content-Length it announced.
constexpr std::size_t kArchive = std::size_t{256} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;

using orvo::bench::reset_peak;
using orvo::bench::status_kib;

// Answers every request with the same 256 MiB body, written from one 1 MiB
// buffer, so the server adds nothing to the client's memory figures.
class ArchiveServer {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
    // thread starts last, when the socket is listening and piece_ is filled, so a client may
    // connect as soon as the constructor returns.
    ArchiveServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        piece_.assign(kPiece, 'q');
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes a thread blocked in accept4, which then fails and ends serve(). The
    // descriptor is closed only after the join, so the thread can't use a number that has been
    // given out again.
    ~ArchiveServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Serves one connection at a time. The request is read up to its blank line and its content
    // ignored.
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                       std::to_string(kArchive) + "\r\nConnection: close\r\n\r\n";
            bool ok = ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) > 0;
            for (std::size_t sent = 0; ok && sent < kArchive; sent += kPiece) {
                std::size_t off = 0;
                while (ok && off < kPiece) {
                    // A send may take only part of a piece: if it accepts 200,000 bytes, the next
                    // call offers the remaining 848,576. MSG_NOSIGNAL turns a client that hung up
                    // into an error return, which ends both loops, instead of a SIGPIPE that would
                    // kill the benchmark.
                    ssize_t n = ::send(c, piece_.data() + off, kPiece - off, MSG_NOSIGNAL);
                    ok = n > 0;
                    if (ok) off += static_cast<std::size_t>(n);
                }
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string piece_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_PackageDownload(benchmark::State& state) {
    ArchiveServer server;
    comm::CloudClient client{server.base(), "bench-token", "bot", nullptr};
    const auto dir = std::filesystem::temp_directory_path();
    long growth_kib = 0;
    for (auto _ : state) {
        // The baseline is read and the peak reset on every pass, so that an earlier download's
        // peak doesn't count towards this one.
        const long before = status_kib("VmRSS:");
        reset_peak();
        auto archive = comm::download_package_archive(client, "/api/v1/apps/bench/download/linux-amd64.qapp",
                                                      {.temp_dir = dir});
        const long peak = status_kib("VmHWM:");
        // A wrong size counts as a failure, as a truncated download would otherwise show up as a
        // fast one. The loop has to be left after SkipWithError.
        if (!archive || archive->size() != kArchive) {
            state.SkipWithError(archive ? "short archive" : archive.error().c_str());
            break;
        }
        // Keeps the worst pass, not the average.
        growth_kib = std::max(growth_kib, peak - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchive));
    state.counters["rss_growth_MiB"] = static_cast<double>(growth_kib) / 1024.0;
}

// Wall time is used because the client waits on a socket fed by another thread, which its own CPU
// time would not show. Three passes move 768 MiB.
BENCHMARK(BM_PackageDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
