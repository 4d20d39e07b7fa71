#include "qapp/package/signed_package.h"

#include "qapp/package/envelope.h"

namespace orvo::qapp {

QappResult<std::string> open_signed_package(std::string_view file, const Ed25519PublicKey& key) {
    return verify_qapp_envelope(file, key);
}

QappResult<std::string> open_signed_package(std::string_view file) {
    auto key = parse_embedded_public_key();
    if (!key) return std::unexpected(key.error());
    return open_signed_package(file, *key);
}

}  // namespace orvo::qapp
