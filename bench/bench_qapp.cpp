// A 256 MiB enveloped package of 1,000 files (incompressible content),
// checked and unpacked as installation does (extract_qapp: envelope digest
// and signature, then every entry written beneath a staging folder). Reports
// the throughput over the package size and how much the resident set grew:
// at its peak while the package was handled (VmHWM) and what stayed after,
// each for anonymous memory and in all.
//
//   build/bench/bench_qapp --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_memory.h"
#include "core/hash.h"
#include "qapp/package_files.h"

namespace fs = std::filesystem;
namespace qapp = orvo::qapp;

namespace {

constexpr std::size_t kFiles = 1000;
constexpr std::size_t kFileBytes = 256u * 1024 * 1024 / kFiles;

la_ssize_t to_file(archive*, void* client, const void* buf, size_t n) {
    return static_cast<la_ssize_t>(std::fwrite(buf, 1, n, static_cast<FILE*>(client)));
}

using orvo::bench::reset_peak;
using orvo::bench::status_kib;

std::string sign(EVP_PKEY* key, const std::string& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
}

// Writes the package once: the archive streamed to a file, then wrapped.
fs::path make_package(const fs::path& dir) {
    fs::path tgz = dir / "payload.tgz";
    FILE* out = std::fopen(tgz.c_str(), "wb");
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_filter_option(a, "gzip", "compression-level", "1");
    archive_write_set_format_pax_restricted(a);
    archive_write_open(a, out, nullptr, to_file, nullptr);
    std::mt19937_64 rng(7);
    std::string data(kFileBytes, '\0');
    for (std::size_t i = 0; i < kFiles; ++i) {
        for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
            auto v = rng();
            std::memcpy(data.data() + j, &v, 8);
        }
        archive_entry* e = archive_entry_new();
        std::string name = "data/" + std::to_string(i / 100) + "/file" + std::to_string(i);
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    std::fclose(out);

    std::ifstream in(tgz, std::ios::binary);
    std::string payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FILE* pem = std::fopen(ORVO_KEYS_DIR "/qapp-envelope.pem", "r");
    EVP_PKEY* key = pem ? PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr) : nullptr;
    if (pem) std::fclose(pem);
    if (!key) throw std::runtime_error("no envelope key in " ORVO_KEYS_DIR);
    auto digest = orvo::core::sha256(payload);
    std::string signed_part(reinterpret_cast<const char*>(digest.data()), digest.size());
    signed_part += payload;
    payload.clear();
    payload.shrink_to_fit();
    fs::path pkg = dir / "tool.qapp";
    std::ofstream f(pkg, std::ios::binary);
    f << "QAPP\x01" << sign(key, signed_part) << signed_part;
    EVP_PKEY_free(key);
    fs::remove(tgz);
    return pkg;
}

void BM_VerifyAndExtract(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("bench_qapp." + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path pkg = make_package(dir);
    const auto size = fs::file_size(pkg);
    long peak_growth = 0, anon_growth = 0, kept_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir / "tool");
        reset_peak();
        long rss_before = status_kib("VmRSS:"), anon_before = status_kib("RssAnon:");
        state.ResumeTiming();
        auto r = qapp::extract_qapp(pkg);
        state.PauseTiming();
        if (!r) state.SkipWithError(r.error().display().c_str());
        peak_growth = std::max(peak_growth, status_kib("VmHWM:") - rss_before);
        anon_growth = std::max(anon_growth, status_kib("RssAnon:") - anon_before);
        kept_growth = std::max(kept_growth, status_kib("VmRSS:") - rss_before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_growth) / 1024;
    state.counters["anon_rss_growth_MiB"] = static_cast<double>(anon_growth) / 1024;
    state.counters["rss_kept_MiB"] = static_cast<double>(kept_growth) / 1024;
    fs::remove_all(dir);
}
BENCHMARK(BM_VerifyAndExtract)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
