#pragma once
// The signed envelope of a package file, and the choice between it and a
// plain archive:
//
//   offset 0   "QAPP"
//          4   version, 1
//          5   Ed25519 signature (64 bytes) of bytes 69..end
//         69   SHA-256 of the payload (32 bytes)
//        101   payload: the gzip-compressed tar archive, to the end
//
// A file whose first two bytes are 1F 8B is a plain archive; every other
// file must carry the envelope.
#include <string>
#include <string_view>

#include "qapp/package/ed25519.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

inline constexpr std::size_t envelope_header_size = 101;

// Whether `file` starts with the gzip magic (and so carries no envelope).
bool is_plain_archive(std::string_view file);

// The built-in envelope key, or Signing "invalid embedded public key: ...".
QappResult<Ed25519PublicKey> parse_embedded_public_key();

// The payload of an enveloped file checked against `key`; Extraction with
// the first failing check otherwise (size, magic, version, digest, then the
// signature).
QappResult<std::string> verify_qapp_envelope(std::string_view file, const Ed25519PublicKey& key);

// The same as a view into `file` (no copy).
QappResult<std::string_view> verify_qapp_envelope_view(std::string_view file, const Ed25519PublicKey& key);
// The archive of a package file's content as a view into it: the file
// itself when plain, else its checked payload under the built-in key.
QappResult<std::string_view> qapp_payload_view(std::string_view file);

// The archive bytes of a package file's content: a plain archive as it is,
// else the payload of its envelope under the built-in key.
QappResult<std::string> read_qapp_payload(std::string_view file);
// The same with the envelope key given (tests, tools).
QappResult<std::string> read_qapp_payload(std::string_view file, const Ed25519PublicKey& key);

// Decodes a key given as base64 text of 32 bytes; a Signing error on failure.
QappResult<Ed25519PublicKey> decode_base64_public_key(std::string_view text);

}  // namespace orvo::qapp
