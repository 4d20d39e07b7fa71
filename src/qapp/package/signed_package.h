#pragma once
// Opening a signed package file (.qapp) for the archive it carries: the
// envelope is checked against the envelope key built into the program, and
// only a file that passes every check gives its payload. Unlike
// read_qapp_payload, a plain archive is refused: it carries no envelope, so
// nothing vouches for it.
//
//   auto archive = qapp::open_signed_package(file_bytes);
//   if (!archive) log.warn("...", {{"error", archive.error().display()}});
#include <string>
#include <string_view>

#include "qapp/package/ed25519.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

// The gzip-compressed tar archive inside `file`; Signing "invalid embedded
// public key: ..." when the built-in key does not decode, else the
// envelope's own Extraction error (size, magic, version, digest, signature).
QappResult<std::string> open_signed_package(std::string_view file);
// The same against `key` (tests, tools).
QappResult<std::string> open_signed_package(std::string_view file, const Ed25519PublicKey& key);

}  // namespace orvo::qapp
