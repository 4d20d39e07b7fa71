// The download of a 200 MB release file from a loopback server at line
// speed: the file is streamed to disk and hashed as it arrives, so resident
// memory grows by far less than the file (the counter rss_growth_mib; it
// should stay under 16).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/encoding.h"
#include "core/hash.h"
#include "updater/update_download.h"

namespace {

// Times the updater's download against a small HTTP server on a thread of the same process. The
// benchmark hashes the zero-filled asset, puts the digest in a one-line checksums text, signs that
// text and hands both to ReleaseServer. The text served must be byte for byte the one signed, and
// kSize sets the hashed content, the announced length and the bytes sent, so these agree. Because
// the server shares the process, its memory counts in the resident figures too.
constexpr std::size_t kSize = 200u << 20;

long rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Returns the raw signature bytes, or an empty string when the key file cannot be opened. The null
// digest with a one-shot call suits key types that do their own hashing, such as Ed25519, whose
// signatures are 64 bytes long.
std::string sign_with_build_key(const std::string& message) {
    FILE* f = std::fopen(ORVO_KEYS_DIR "/release-signing.pem", "r");
    if (!f) return {};
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return sig;
}

// Answers GET <path> on a loopback port: the two small files whole, the
// asset as kSize zero bytes written in 1 MiB pieces.
class ReleaseServer {
public:
    ReleaseServer(std::string checksums, std::string sig) : checksums_(std::move(checksums)), sig_(std::move(sig)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The port was left at zero, so the system picks a free one at bind; getsockname reads it
        // back for base().
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~ReleaseServer() {
        // The flag ends the loop after a request in progress, and the shutdown makes a blocked
        // accept fail, which ends serve as well.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/releases"; }

private:
    void serve() {
        const std::string zeros(1 << 20, '\0');
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            auto n = ::read(c, buf, sizeof buf);
            std::string req(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            auto send_all = [c](std::string_view s) {
                while (!s.empty()) {
                    auto w = ::write(c, s.data(), s.size());
                    if (w <= 0) return false;
                    s.remove_prefix(static_cast<std::size_t>(w));
                }
                return true;
            };
            auto head = [](std::size_t len) {
                return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(len) + "\r\nConnection: close\r\n\r\n";
            };
            // The trailing blank is the one after the path in the request line, so "checksums.txt
            // " cannot match a request for the .sig file. Any other path gets the asset.
            if (req.find("checksums.txt.sig ") != std::string::npos) {
                send_all(head(sig_.size()) + sig_);
            } else if (req.find("checksums.txt ") != std::string::npos) {
                send_all(head(checksums_.size()) + checksums_);
            } else {
                send_all(head(kSize));
                // kSize is exactly 200 pieces of 1 MiB, so the bytes sent equal the announced
                // length; a size that is no multiple would overshoot. A failed write ends the loop
                // early.
                for (std::size_t sent = 0; sent < kSize && send_all(zeros); sent += zeros.size()) {
                }
            }
            ::close(c);
        }
    }

    std::string checksums_, sig_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_UpdateDownload200MB(benchmark::State& state) {
    // The 200 MiB string is a temporary, freed at the end of this statement and so before the
    // first memory reading.
    const std::string digest = orvo::core::sha256_hex(std::string(kSize, '\0'));
    // The line has the sha256sum layout: digest, two blanks, file name.
    const std::string checksums = digest + "  " + orvo::updater::plain_asset_name() + "\n";
    ReleaseServer server(checksums, orvo::core::encode_base64(sign_with_build_key(checksums)) + "\n");
    const auto dir = std::filesystem::temp_directory_path() / ("bench-update-" + std::to_string(::getpid()));
    long growth = 0;
    for (auto _ : state) {
        const long before = rss_kib();
        auto got = orvo::updater::download_update({server.base(), "1.0.0", "direct", dir});
        // Keeps the largest growth of the iterations: 2048 KiB and then 512 KiB report as 2.0 MiB.
        growth = std::max(growth, rss_kib() - before);
        if (!got) {
            state.SkipWithError(got.error().text().c_str());
            break;
        }
        // Removed so that the next iteration downloads into an empty place again.
        std::filesystem::remove(got->path);
    }
    std::filesystem::remove_all(dir);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.counters["rss_growth_mib"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_UpdateDownload200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
