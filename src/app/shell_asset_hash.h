#pragma once
// The perfect hash of the shell's asset table, shared by the packer that
// builds it and the table that looks paths up: a path's 64-bit hash under
// the table's key picks a displacement pair by bucket, and the pair turns
// the path's two other hash halves into its one slot.
#include <cstdint>
#include <string_view>

namespace orvo::app {

inline std::uint64_t shell_asset_mix(std::uint64_t h) {
    h += 0x9e3779b97f4a7c15ULL;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
}

struct ShellAssetProbe {
    std::uint32_t bucket = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

// FNV-1a over the path, seeded with the key, then mixed.
inline ShellAssetProbe shell_asset_probe(std::uint64_t key, std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
    for (unsigned char c : path) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    const std::uint64_t a = shell_asset_mix(h);
    const std::uint64_t b = shell_asset_mix(a ^ key);
    return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(b) | 1U};
}

inline std::size_t shell_asset_slot(const ShellAssetProbe& p, std::uint32_t d0, std::uint32_t d1, std::size_t slots) {
    return static_cast<std::size_t>((std::uint64_t{p.f1} + std::uint64_t{d0} * p.f2 + d1) % slots);
}

}  // namespace orvo::app
