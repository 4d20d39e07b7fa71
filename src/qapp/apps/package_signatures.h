#pragma once
// Checking an unpacked package against the signatures.json of its package
// file, under the package-signing key.
//
// A plain archive (no envelope) proves nothing by itself, so it must carry
// a manifest signature and both the executable's digest and signature; an
// enveloped package is covered by its envelope and needs neither, its
// "files" digests being checked instead.
#include <filesystem>

#include "qapp/package/ed25519.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

// Success, or Signing with the first failure (NotFound when the executable
// is missing). manifest.json and the executable are read from `folder`,
// signatures.json and the listed files from `package`.
QappStatus verify_package_signatures(const Ed25519PublicKey& key, const std::filesystem::path& folder,
                                     const std::filesystem::path& package);

}  // namespace orvo::qapp
