/*
 * Checks an unpacked tool folder against the signatures.json inside its package file. The package
 * is read into memory once and opened to its archive, which then supplies both signatures.json and
 * the entries listed in it. A manifest signature, when present, is checked first; after it comes
 * either the executable's digest and signature or the digests of the listed entries. The first
 * failure ends the run and its text is carried in the returned error.
 */
#include "qapp/apps/package_signatures.h"

#include "core/encoding.h"
#include "core/fs.h"
#include "core/hash.h"
#include "core/log.h"
#include "qapp/apps/app_manifest.h"
#include "qapp/apps/tool_binary.h"
#include "qapp/package/envelope.h"
#include "qapp/package/package_files.h"

namespace orvo::qapp {

namespace fs = std::filesystem;

namespace {

const core::Logger log("orvo_qapp::signing");

QappError signing(std::string text) { return QappError::signing(std::move(text)); }

// A base64 signature checked over `data`; `what` names it in the messages
// ("manifest", "binary").
QappStatus check_signature(const Ed25519PublicKey& key, std::string_view data, const std::string& encoded,
                           std::string_view what) {
    // The signature must decode and be exactly 64 bytes, the length of an Ed25519 signature,
    // before it reaches ed25519_verify, so malformed input gets its own message instead of a plain
    // verification failure.
    auto sig = core::decode_base64(encoded);
    if (!sig) return std::unexpected(signing("decode " + std::string(what) + " sig: " + sig.error().message()));
    if (sig->size() != 64) return std::unexpected(signing("invalid " + std::string(what) + " sig: signature error"));
    if (!ed25519_verify(key, data, *sig))
        return std::unexpected(signing(std::string(what) + " signature verification failed"));
    return {};
}

}  // namespace

QappStatus verify_package_signatures(const Ed25519PublicKey& key, const fs::path& folder, const fs::path& package) {
    auto file = read_package_file(package);
    if (!file) return std::unexpected(signing("read signatures.json: " + file.error().display()));
    // This has to be asked while the raw bytes are still there, since they are dropped below. The
    // answer decides later whether all three signature fields are mandatory.
    bool plain = is_plain_archive(*file);
    auto archive = read_qapp_payload(*file);
    if (!archive) return std::unexpected(signing("read signatures.json: " + archive.error().display()));
    // Nothing below uses the raw package bytes. clear() alone would keep the capacity, so
    // shrink_to_fit() asks for the memory back before the executable is loaded.
    file->clear();
    file->shrink_to_fit();
    auto text = read_archive_entry(*archive, "signatures.json", package.string());
    if (!text) return std::unexpected(signing("read signatures.json: " + text.error().display()));
    auto sigs = read_signatures_file(*text);
    if (!sigs) return std::unexpected(signing("parse signatures.json: " + sigs.error().text()));

    if (sigs->manifest_signature) {
        // The signature covers the file's bytes as they lie on disk, so even a change of
        // whitespace in manifest.json makes it fail.
        auto manifest = core::read_file(folder / "manifest.json");
        if (!manifest) return std::unexpected(signing("read manifest: " + manifest.error().message()));
        if (auto s = check_signature(key, *manifest, *sigs->manifest_signature, "manifest"); !s) return s;
    }
    if (plain && (!sigs->manifest_signature || !sigs->binary_sha256 || !sigs->binary_signature))
        return std::unexpected(signing("binary signature verification failed"));

    // Only an enveloped package can reach the else branch, because a plain archive lacking either
    // field has already been refused above.
    if (sigs->binary_sha256 && sigs->binary_signature) {
        auto exe = find_tool_executable(folder);
        if (!exe) return std::unexpected(QappError::not_found("no binary found in app directory"));
        auto content = core::read_file(*exe);
        if (!content) return std::unexpected(signing("read binary: " + content.error().message()));
        std::string digest = core::sha256_hex(*content);
        // The digests are compared as text, so the listed one must be written just as sha256_hex
        // writes it, letter case included. The signature that follows is over the executable's
        // bytes, not over this digest.
        if (digest != *sigs->binary_sha256)
            return std::unexpected(
                signing("binary hash mismatch: expected " + *sigs->binary_sha256 + ", got " + digest));
        if (auto s = check_signature(key, *content, *sigs->binary_signature, "binary"); !s) return s;
    } else {
        // These entries are read from the archive, not from the folder. The map is ordered by
        // name, so with several mismatches the first name in that order is the one reported.
        for (const auto& [name, expected] : sigs->files) {
            auto entry = read_archive_entry(*archive, name, package.string());
            if (!entry) return std::unexpected(signing("read " + name + ": " + entry.error().display()));
            std::string digest = core::sha256_hex(*entry);
            if (digest != expected)
                return std::unexpected(
                    signing("file hash mismatch for " + name + ": expected " + expected + ", got " + digest));
        }
    }
    log.info("signatures verified");
    return {};
}

}  // namespace orvo::qapp
