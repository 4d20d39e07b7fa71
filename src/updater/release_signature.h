#pragma once
// The release's checksums.txt is signed: checksums.txt.sig holds one line,
// the base64 Ed25519 signature of checksums.txt's exact bytes, made with
// the release key whose public half is built into the program.
#include <string_view>

namespace orvo::updater {

// The built-in release key, base64 of its 32 bytes.
std::string_view release_public_key_base64();

// Whether `sig_file` (one base64 line, a final line feed allowed) signs
// `checksums` under `public_key_base64`.
bool release_signature_valid(std::string_view checksums, std::string_view sig_file,
                             std::string_view public_key_base64 = release_public_key_base64());

}  // namespace orvo::updater
