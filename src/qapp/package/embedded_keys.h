#pragma once
// The public keys built into the program (the build settings
// ORVO_QAPP_PUBLIC_KEY and ORVO_PACKAGE_SIGNING_KEYS), as base64 text.
#include <span>
#include <string_view>

namespace orvo::qapp {

// The one key that checks every package envelope.
std::string_view embedded_envelope_key_base64();
// The package-signing keys the cloud may hand out; any other is refused.
std::span<const std::string_view> embedded_signing_keys_base64();

}  // namespace orvo::qapp
