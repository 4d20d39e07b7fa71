/*
 * Checks a detached Ed25519 signature over the exact bytes of the checksums. One line end is
 * stripped from the signature text first; bad base64 or an unusable key simply gives false.
 */
#include "updater/release_signature.h"

#include "core/encoding.h"
#include "qapp/package/ed25519.h"

namespace orvo::updater {

bool release_signature_valid(std::string_view checksums, std::string_view sig_file, std::string_view key_base64) {
    if (sig_file.ends_with('\n')) sig_file.remove_suffix(1);
    if (sig_file.ends_with('\r')) sig_file.remove_suffix(1);
    auto key_bytes = core::decode_base64(key_base64);
    auto sig = core::decode_base64(sig_file);
    if (!key_bytes || !sig) return false;
    auto key = qapp::decode_ed25519_public_key(*key_bytes);
    return key && qapp::ed25519_verify(*key, checksums, *sig);
}

}  // namespace orvo::updater
