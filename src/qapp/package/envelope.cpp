/*
 * Turns the content of a package file into the archive inside it. A plain archive passes through
 * as it is; anything else goes through the envelope checks in verify_qapp_envelope_view, which the
 * other readers build on. The view functions return a part of the caller's buffer, which must
 * outlive the result, and the string functions copy that part once the checks have passed.
 */
#include "qapp/package/envelope.h"

#include "core/encoding.h"
#include "core/hash.h"
#include "core/log.h"
#include "qapp/package/embedded_keys.h"

namespace orvo::qapp {

namespace {

const core::Logger log("orvo_qapp::qapp");

std::string byte_list(std::string_view bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        // The cast keeps bytes above 127 from printing as negative numbers. \"PK\" followed by 3
        // and 4 gives \"[80, 75, 3, 4]\".
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return out + "]";
}

}  // namespace

bool is_plain_archive(std::string_view file) {
    return file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0x1f &&
           static_cast<unsigned char>(file[1]) == 0x8b;
}

// Shared by the envelope key and the built-in signing keys; the errors carry no prefix, so a
// caller adds its own.
QappResult<Ed25519PublicKey> decode_base64_public_key(std::string_view text) {
    auto raw = core::decode_base64(text);
    if (!raw) return std::unexpected(QappError::signing(raw.error().message()));
    return decode_ed25519_public_key(*raw);
}

QappResult<Ed25519PublicKey> parse_embedded_public_key() {
    auto key = decode_base64_public_key(embedded_envelope_key_base64());
    if (!key) return std::unexpected(QappError::signing("invalid embedded public key: " + key.error().text));
    return *key;
}

QappResult<std::string_view> verify_qapp_envelope_view(std::string_view file, const Ed25519PublicKey& key) {
    // Every fixed offset used below relies on this check. A file of exactly 101 bytes passes it
    // with an empty payload.
    if (file.size() < envelope_header_size)
        return std::unexpected(
            QappError::extraction("file too small to be a valid .qapp (" + std::to_string(file.size()) + " bytes)"));
    if (file.substr(0, 4) != "QAPP")
        return std::unexpected(QappError::extraction("invalid .qapp magic: " + byte_list(file.substr(0, 4))));
    // The version is the byte value 1, not the character '1', which would be reported as 49.
    if (auto version = static_cast<unsigned char>(file[4]); version != 1)
        return std::unexpected(QappError::extraction("unsupported .qapp version: " + std::to_string(version)));
    std::string_view payload = file.substr(envelope_header_size);
    auto digest = core::sha256(payload);
    std::string_view stored = file.substr(69, 32);
    if (std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()) != stored)
        return std::unexpected(QappError::extraction("payload hash mismatch: file corrupted or tampered"));
    // The signed message is the stored digest followed by the payload: in a file of 151 bytes the
    // payload has 50 bytes and the message 82.
    if (!ed25519_verify(key, file.substr(69), file.substr(5, 64)))
        return std::unexpected(QappError::extraction("signature verification failed: not signed by OrvoAI"));
    log.info("qapp envelope verified");
    return payload;
}

QappResult<std::string> verify_qapp_envelope(std::string_view file, const Ed25519PublicKey& key) {
    auto payload = verify_qapp_envelope_view(file, key);
    if (!payload) return std::unexpected(payload.error());
    return std::string(*payload);
}

QappResult<std::string_view> qapp_payload_view(std::string_view file) {
    // Returned before the built-in key is decoded, so a bad key setting affects enveloped files
    // only.
    if (is_plain_archive(file)) return file;
    auto key = parse_embedded_public_key();
    if (!key) return std::unexpected(key.error());
    return verify_qapp_envelope_view(file, *key);
}

QappResult<std::string> read_qapp_payload(std::string_view file, const Ed25519PublicKey& key) {
    if (is_plain_archive(file)) return std::string(file);
    return verify_qapp_envelope(file, key);
}

QappResult<std::string> read_qapp_payload(std::string_view file) {
    auto payload = qapp_payload_view(file);
    if (!payload) return std::unexpected(payload.error());
    return std::string(*payload);
}

}  // namespace orvo::qapp
