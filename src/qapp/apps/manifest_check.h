#pragma once
// The checks every app and agent package's manifest.json passes before its
// sidecar is started: the identity fields, qualified names
// ("@org/type/name", type one of skills, workflows, agents), and that each
// capability, permission and hook override is one the system knows. A
// manifest that fails is not started; the caller logs text() and skips it.
//
//   auto m = qapp::load_manifest_file(dir / "manifest.json");
//   if (m) if (auto ok = qapp::validate_manifest(*m); !ok) log.warn(..., {{"error", ok.error().text()}});
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qapp/apps/app_manifest.h"

namespace orvo::qapp {

struct ManifestCheckError {
    enum class Kind { Io, Json, Manifest };
    Kind kind = Kind::Manifest;
    std::string message;
    // "IO error: …", "JSON error: …" or "manifest error: …".
    std::string text() const;
};

inline constexpr std::uint32_t kMaxStartupTimeoutSecs = 120;

// Reads and parses the file; a file that cannot be read or is not UTF-8 is
// Io, one the reader refuses is Json. Nothing is validated.
std::expected<Manifest, ManifestCheckError> load_manifest_file(const std::filesystem::path& path);

// The first fault found, as a Manifest error, in this order: identity,
// version, qualified name, capabilities, permissions, overrides, start-up
// time.
std::expected<void, ManifestCheckError> validate_manifest(const Manifest& manifest);

// The vocabularies: a capability's base (before its first ':') is one of the
// nine known names; a permission begins with one of the known prefixes
// (byte for byte).
bool is_known_capability(std::string_view capability);
bool is_known_permission(std::string_view permission);

}  // namespace orvo::qapp
