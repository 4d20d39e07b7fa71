#pragma once
// Installing one plugin version from the bytes of a package file into the
// store's installed folder, and the check of a plugin executable against
// the digest and signature its manifest declares.
//
// Layout under <installed>/<slug>/: <version>.qapp (the package as
// received, kept for a resume after a crash), <version>.staging/ (the
// unpacked package while it is checked), <version>/ (the installed
// version) and, during the swap only, <version>.prev/ (the old one).
//
//   auto exe = qapp::install_plugin_package(*store, "gh", "1.2.0", bytes);
//   if (!exe) log.warn("install failed", {{"error", exe.error().display()}});
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "qapp/plugins/plugin_manifest.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

// The path of the installed executable. The slug must follow the slug rule
// and the version be a semantic version or "latest" before any path is
// made of them; a plugin.json in the package must name the same slug, and
// its version is the one installed (a differing caller's version is
// warned about). A second install of the same slug waits for the first and
// then runs its own. Nothing under <slug>/<version>/ changes unless the
// whole install succeeds.
QappResult<std::filesystem::path> install_plugin_package(PluginStore& store, std::string_view slug,
                                                         std::string_view version, std::string_view bytes);

// Renames `staged` to `target`, the old `target` moved to <target>.prev
// first (an older .prev replaced); when the rename fails the old one is put
// back, so the folder never goes missing. The .prev stays for the caller
// to tidy.
QappStatus swap_folder_into_place(const std::filesystem::path& staged, const std::filesystem::path& target);

// The executable's SHA-256 (lower-case hex, compared exactly) against
// entry.sha256, then its Ed25519 signature (entry.signature, base64) under
// the store's package-signing key. PluginDownloadFailed "SHA256 mismatch
// ..." before any key is fetched; Signing otherwise.
QappStatus verify_plugin_binary(std::string_view name, std::string_view bytes, const PlatformBinary& entry,
                                SigningKeyCache* signing_keys);

// Why a binary was refused: the file itself is wrong (its digest, or a
// signature that does not verify), or it could not be checked (no key, a
// signature that does not decode); `error` is verify_plugin_binary's.
struct BinaryRefusal {
    enum class Kind : std::uint8_t { DigestMismatch, ForgedSignature, Unchecked };
    Kind kind = Kind::Unchecked;
    QappError error;
};

// verify_plugin_binary with the reason of a refusal.
std::expected<void, BinaryRefusal> check_plugin_binary(std::string_view name, std::string_view bytes,
                                                       const PlatformBinary& entry, SigningKeyCache* signing_keys);

}  // namespace orvo::qapp
