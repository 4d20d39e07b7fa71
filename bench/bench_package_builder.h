/*
 * Builds one package per call: the entries go through libarchive into a temporary payload.tgz,
 * which is read back whole, hashed, signed and written out behind a short header. The payload
 * passes through memory, and for a moment exists there twice, so the package size is bounded by
 * the RAM at hand. A fixed random seed makes the file contents the same for the same arguments.
 */
#pragma once
// Signed package files for the benchmarks: incompressible files in a
// gzip-compressed tar archive (written with libarchive), wrapped in the
// envelope and signed with the build's envelope key.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/hash.h"

namespace orvo::bench {

// With an item size of 1, fwrite returns a byte count, which is what libarchive expects back:
// after a short count it offers the rest again, and zero or less ends the write as an error.
inline la_ssize_t archive_to_file(archive*, void* client, const void* buf, size_t n) {
    return static_cast<la_ssize_t>(std::fwrite(buf, 1, n, static_cast<FILE*>(client)));
}

// No digest is named and the buffer is 64 bytes, which fits an Ed25519 key: it takes the message
// whole in one call. The key stays the caller's to free.
inline std::string envelope_signature(EVP_PKEY* key, const std::string& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
}

// Writes <dir>/<name>: the `leading` entries (name, text) first, then
// `files` files of `file_bytes` random bytes under data/.
inline std::filesystem::path make_signed_package(const std::filesystem::path& dir, const std::string& name,
                                                 std::size_t files, std::size_t file_bytes,
                                                 const std::vector<std::pair<std::string, std::string>>& leading = {}) {
    const std::filesystem::path tgz = dir / "payload.tgz";
    FILE* out = std::fopen(tgz.c_str(), "wb");
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_filter_option(a, "gzip", "compression-level", "1");
    archive_write_set_format_pax_restricted(a);
    archive_write_open(a, out, nullptr, archive_to_file, nullptr);
    auto add = [a](const std::string& path, const std::string& data) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, path.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be set before the header is written, since a tar header carries it ahead
        // of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    };
    for (const auto& [path, text] : leading) add(path, text);
    std::mt19937_64 rng(7);
    std::string data(file_bytes, '\0');
    for (std::size_t i = 0; i < files; ++i) {
        // Fills eight bytes at a time and never writes past the end. Bytes beyond the last
        // multiple of 8 stay zero: with 20 bytes, 16 are random and 4 are zero.
        for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
            auto v = rng();
            std::memcpy(data.data() + j, &v, 8);
        }
        // Puts 100 files in a folder, so file 250 becomes data/2/file250.
        add("data/" + std::to_string(i / 100) + "/file" + std::to_string(i), data);
    }
    // Closing still writes the end of the archive through the callback, so it must come before
    // fclose, and fclose before the file is read back.
    archive_write_close(a);
    archive_write_free(a);
    std::fclose(out);

    std::ifstream in(tgz, std::ios::binary);
    std::string payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FILE* pem = std::fopen(ORVO_KEYS_DIR "/qapp-envelope.pem", "r");
    EVP_PKEY* key = pem ? PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr) : nullptr;
    if (pem) std::fclose(pem);
    if (!key) throw std::runtime_error("no envelope key in " ORVO_KEYS_DIR);
    auto digest = core::sha256(payload);
    std::string signed_part(reinterpret_cast<const char*>(digest.data()), digest.size());
    signed_part += payload;
    payload.clear();
    payload.shrink_to_fit();
    const std::filesystem::path pkg = dir / name;
    std::ofstream f(pkg, std::ios::binary);
    // The layout is 5 bytes of header, 64 of signature, 32 of SHA-256 and then the archive, which
    // starts at offset 101. The signature covers the digest and the archive, not the header.
    f << "QAPP\x01" << envelope_signature(key, signed_part) << signed_part;
    EVP_PKEY_free(key);
    std::filesystem::remove(tgz);
    return pkg;
}

}  // namespace orvo::bench
