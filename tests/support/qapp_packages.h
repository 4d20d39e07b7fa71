#pragma once
// Package files for tests: Ed25519 signers (from a fixed seed, or the key
// pairs the build made in <build>/keys), gzip-compressed tar archives with
// any kind of entry (hostile ones included), and signed envelopes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::test {

class TestSigner {
public:
    // A key pair from a 32-byte seed; the same seed gives the same keys.
    explicit TestSigner(std::uint8_t seed);
    // The private key of a PKCS#8 PEM file.
    static TestSigner from_pem(const std::filesystem::path& pem);
    // The build's own pairs: "qapp-envelope" or "package-signing".
    static TestSigner build_key(std::string_view name);
    ~TestSigner();
    TestSigner(TestSigner&& o) noexcept;
    TestSigner& operator=(TestSigner&& o) noexcept;
    TestSigner(const TestSigner&) = delete;

    std::string sign(std::string_view message) const;  // 64 bytes
    std::string public_key() const;                     // 32 bytes
    std::string public_key_base64() const;

private:
    TestSigner() = default;
    void* pkey_ = nullptr;
};

struct TarEntry {
    enum class Kind { file, directory, symlink, hardlink, fifo, chardev };
    std::string name;
    std::string data;
    unsigned mode = 0644;
    Kind kind = Kind::file;
    std::string link_target;  // symlink and hardlink
};

// A gzip-compressed ustar/pax archive of the entries, in order.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// The same archive followed by one more file entry whose header declares
// `declared_size` bytes while only `data` follows, the archive cut off
// there: what a reader meets at the head of a huge entry (a package of
// gigabytes of zeros) without anyone writing it.
std::string make_tar_gz_with_huge_entry(const std::vector<TarEntry>& entries, const std::string& name,
                                        std::uint64_t declared_size, std::string_view data);

// "QAPP", 1, signature, SHA-256, payload.
std::string make_envelope(std::string_view payload, const TestSigner& signer);

void write_bytes(const std::filesystem::path& path, std::string_view data);

}  // namespace orvo::test
