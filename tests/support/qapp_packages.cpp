/*
 * Builds signed packages in memory. Tar entries go through libarchive, whose output callback
 * appends to a string; make_envelope then hashes the payload and has a TestSigner sign digest and
 * payload together. For an entry whose declared size is larger than its data, the tar header is
 * written by hand and appended to a normal archive before compression. TestSigner owns its OpenSSL
 * key and hands it on by move, and failures to load a key or sign are thrown.
 */
#include "support/qapp_packages.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "core/encoding.h"
#include "core/hash.h"

#ifndef ORVO_TEST_KEYS_DIR
#define ORVO_TEST_KEYS_DIR ""
#endif

namespace orvo::test {

TestSigner::TestSigner(std::uint8_t seed) {
    std::array<unsigned char, 32> raw{};
    raw.fill(seed);
    // The seed fills all 32 bytes and the first is then changed: seed 1 gives 5b followed by 31
    // bytes of 01.
    raw[0] ^= 0x5a;
    pkey_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
    if (!pkey_) throw std::runtime_error("ed25519 key");
}

TestSigner TestSigner::from_pem(const std::filesystem::path& pem) {
    FILE* f = std::fopen(pem.c_str(), "r");
    if (!f) throw std::runtime_error("cannot open " + pem.string());
    TestSigner s;
    s.pkey_ = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!s.pkey_) throw std::runtime_error("not a private key: " + pem.string());
    return s;
}

TestSigner TestSigner::build_key(std::string_view name) {
    return from_pem(std::filesystem::path(ORVO_TEST_KEYS_DIR) / (std::string(name) + ".pem"));
}

TestSigner::~TestSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

// The source is left with null, which EVP_PKEY_free accepts, so the key is freed once.
TestSigner::TestSigner(TestSigner&& o) noexcept : pkey_(o.pkey_) { o.pkey_ = nullptr; }

TestSigner& TestSigner::operator=(TestSigner&& o) noexcept {
    // The old key moves to the other object and is freed when that one is destroyed.
    std::swap(pkey_, o.pkey_);
    return *this;
}

std::string TestSigner::sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t len = sig.size();
    // Ed25519 does its own hashing, so no digest is named, and OpenSSL takes the message in one
    // call instead of in updates.
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) != 1 ||
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::runtime_error("sign");
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}

std::string TestSigner::public_key() const {
    std::string pub(32, '\0');
    size_t len = pub.size();
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(pkey_), reinterpret_cast<unsigned char*>(pub.data()), &len);
    return pub;
}

std::string TestSigner::public_key_base64() const { return core::encode_base64(public_key()); }

namespace {

la_ssize_t collect(archive*, void* client, const void* buf, size_t n) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
    // Reporting all n bytes as taken tells libarchive that nothing is left to write again.
    return static_cast<la_ssize_t>(n);
}

// A writer of `format` into `out`, gzip-compressed when asked.
archive* open_writer(std::string& out, bool gzip, int (*format)(archive*)) {
    archive* a = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(a);
    format(a);
    // Stops libarchive from padding the last block with zeros. make_tar_gz_with_huge_entry depends
    // on this when it cuts a fixed 1024 bytes off the end.
    archive_write_set_bytes_in_last_block(a, 1);
    // The archive keeps the address of `out`, so the string must stay in place until the archive
    // is closed.
    archive_write_open(a, &out, nullptr, collect, nullptr);
    return a;
}

// Writes the entries, in order, to an open archive.
void write_entries(archive* a, const std::vector<TarEntry>& entries) {
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_perm(en, e.mode);
        using K = TarEntry::Kind;
        switch (e.kind) {
        case K::file: archive_entry_set_filetype(en, AE_IFREG); break;
        case K::directory: archive_entry_set_filetype(en, AE_IFDIR); break;
        case K::symlink:
            archive_entry_set_filetype(en, AE_IFLNK);
            archive_entry_set_symlink(en, e.link_target.c_str());
            break;
        case K::hardlink:
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_hardlink(en, e.link_target.c_str());
            break;
        case K::fifo: archive_entry_set_filetype(en, AE_IFIFO); break;
        case K::chardev:
            archive_entry_set_filetype(en, AE_IFCHR);
            archive_entry_set_rdev(en, makedev(1, 3));
            break;
        }
        // Just regular files carry content; `data` set on another kind is ignored, and its size is
        // written as 0 so that the next header follows directly.
        bool data = e.kind == K::file;
        archive_entry_set_size(en, data ? static_cast<la_int64_t>(e.data.size()) : 0);
        archive_write_header(a, en);
        if (data && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    archive* a = open_writer(out, true, archive_write_set_format_pax_restricted);
    write_entries(a, entries);
    // Closing writes the end blocks and the rest of the gzip stream; until then `out` is
    // incomplete.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

namespace {

// A ustar header of a regular file of `size` bytes (at most 8 GiB - 1).
std::string ustar_file_header(const std::string& name, std::uint64_t size) {
    std::string h(512, '\0');
    const auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
        // Replaces as many bytes as it writes, so the header stays 512 bytes long; text wider than
        // its field is cut.
        h.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    const auto octal = [](std::uint64_t v, int digits) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llo", digits, static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    put(0, 100, name);
    put(100, 8, octal(0644, 7));
    put(108, 8, octal(0, 7));
    put(116, 8, octal(0, 7));
    // Eleven octal digits and the NUL left behind them: 1024 becomes 00000002000. Eight to the
    // power of 11 is 8 GiB, hence the limit on the size.
    put(124, 12, octal(size, 11));
    put(136, 12, octal(0, 11));
    // The checksum is defined over the header with its own field filled with spaces, so these must
    // be in place before the sum is taken.
    put(148, 8, "        ");
    h[156] = '0';
    // The explicit length keeps the NUL, at which a plain literal would end.
    put(257, 6, std::string("ustar\0", 6));
    put(263, 2, "00");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six octal digits, a NUL and a space replace the eight spaces.
    put(148, 8, octal(sum, 6) + std::string("\0 ", 2));
    return h;
}

}  // namespace

std::string make_tar_gz_with_huge_entry(const std::vector<TarEntry>& entries, const std::string& name,
                                        std::uint64_t declared_size, std::string_view data) {
    // The entries as a plain tar, its two closing zero blocks cut off.
    std::string tar;
    archive* a = open_writer(tar, false, archive_write_set_format_pax_restricted);
    write_entries(a, entries);
    archive_write_close(a);
    archive_write_free(a);
    // A reader takes the two zero blocks of 512 bytes as the end of the archive and would not
    // reach the entry appended next.
    if (tar.size() >= 1024) tar.resize(tar.size() - 1024);
    tar += ustar_file_header(name, declared_size);
    // Neither padding nor end blocks follow, so the stream stops inside the entry when `data` is
    // shorter than declared.
    tar.append(data);
    // Compressed as one stream.
    std::string out;
    // The raw format adds no headers of its own: the single entry's bytes, here the finished tar,
    // are just compressed.
    archive* gz = open_writer(out, true, archive_write_set_format_raw);
    archive_entry* en = archive_entry_new();
    archive_entry_set_filetype(en, AE_IFREG);
    archive_write_header(gz, en);
    archive_write_data(gz, tar.data(), tar.size());
    archive_entry_free(en);
    archive_write_close(gz);
    archive_write_free(gz);
    return out;
}

// The signature covers the digest and the payload, not the leading five bytes. The payload starts
// at offset 101: 4 for the letters, 1 for the version byte, 64 for the signature, 32 for the
// digest.
std::string make_envelope(std::string_view payload, const TestSigner& signer) {
    auto digest = core::sha256(payload);
    std::string signed_part(reinterpret_cast<const char*>(digest.data()), digest.size());
    signed_part.append(payload);
    std::string out = "QAPP";
    out.push_back('\x01');
    out += signer.sign(signed_part);
    out += signed_part;
    return out;
}

void write_bytes(const std::filesystem::path& path, std::string_view data) {
    // Binary mode keeps the bytes as given, and an existing file is replaced whole.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace orvo::test
