/*
 * Reads a package's manifest.json into a Manifest and tests the parsed value against fixed
 * vocabularies. The two halves are separate calls: load_manifest_file sorts failures into
 * unreadable text and refused JSON, while validate_manifest looks only at an already parsed
 * Manifest and stops at its first fault. The name tables are constants and nothing is kept between
 * calls, so a result depends only on the arguments and, for loading, on the file.
 */
#include "qapp/apps/manifest_check.h"

#include <algorithm>
#include <array>

#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::qapp {
namespace {

constexpr std::array<std::string_view, 9> kCapabilities = {
    "ui", "tool", "comm", "hooks", "vision", "channel", "gateway", "browser", "schedule",
};

// Each prefix ends in its colon, so "network" alone and "networking:x" are both refused, while
// "network:x" passes.
constexpr std::array<std::string_view, 27> kPermissionPrefixes = {
    "network:",      "memory:",    "session:",    "context:",  "tool:",  "shell:",    "mcp:",
    "filesystem:",   "settings:",  "capability:", "subagent:", "lane:",  "channel:",  "comm:",
    "notification:", "embedding:", "skill:",      "advisor:",  "model:", "database:", "storage:",
    "schedule:",     "voice:",     "browser:",    "oauth:",    "user:",  "hook:",
};

constexpr std::array<std::string_view, 3> kArtifactTypes = {"skills", "workflows", "agents"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view s) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

std::unexpected<ManifestCheckError> fault(std::string message) {
    return std::unexpected(ManifestCheckError{ManifestCheckError::Kind::Manifest, std::move(message)});
}

// A name without a leading '@' is an ordinary name and passes untested. Otherwise the text after
// '@' must split into three parts: "@acme/skills/pdf" passes, "@acme/pdf" has only two and fails,
// and "@acme/tools/pdf" fails on its middle part.
std::expected<void, ManifestCheckError> check_qualified_name(std::string_view name) {
    if (!name.starts_with('@')) return {};
    auto parts = core::split_at(name.substr(1), '/');
    if (parts.size() != 3) return fault("qualified name must be @org/type/name: " + std::string(name));
    if (!one_of(kArtifactTypes, parts[1]))
        return fault("invalid artifact type '" + std::string(parts[1]) +
                     "' in qualified name (expected skills/workflows/agents)");
    return {};
}

}  // namespace

std::string ManifestCheckError::text() const {
    switch (kind) {
        case Kind::Io:
            return "IO error: " + message;
        case Kind::Json:
            return "JSON error: " + message;
        case Kind::Manifest:
            break;
    }
    return "manifest error: " + message;
}

bool is_known_capability(std::string_view capability) {
    // Without a ':' find() returns npos and substr() keeps the whole string, so "tool" and
    // "tool:search" both come down to "tool".
    return one_of(kCapabilities, capability.substr(0, capability.find(':')));
}

bool is_known_permission(std::string_view permission) {
    return std::any_of(kPermissionPrefixes.begin(), kPermissionPrefixes.end(),
                       [&](std::string_view prefix) { return permission.starts_with(prefix); });
}

std::expected<Manifest, ManifestCheckError> load_manifest_file(const std::filesystem::path& path) {
    auto text = core::read_file(path);
    if (!text) return std::unexpected(ManifestCheckError{ManifestCheckError::Kind::Io, text.error().message()});
    // Bad encoding is caught before the parser runs, so it is reported as Io and not as a JSON
    // error.
    if (!core::is_valid_utf8(*text))
        return std::unexpected(ManifestCheckError{ManifestCheckError::Kind::Io, "stream did not contain valid UTF-8"});
    auto manifest = read_manifest(*text);
    if (!manifest) return std::unexpected(ManifestCheckError{ManifestCheckError::Kind::Json, manifest.error().text()});
    return std::move(*manifest);
}

std::expected<void, ManifestCheckError> validate_manifest(const Manifest& m) {
    // An empty id is accepted only when the name starts with '@', which also rules out an empty
    // name. That is why the name needs its own emptiness test only when an id is given.
    if (m.id.empty()) {
        if (!m.name.starts_with('@')) return fault("id is required");
    } else if (m.name.empty()) {
        return fault("name is required");
    }
    if (m.version.empty()) return fault("version is required");
    if (auto r = check_qualified_name(m.name); !r) return r;
    for (const auto& c : m.provides)
        if (!is_known_capability(c)) return fault("unknown capability: " + c);
    for (const auto& p : m.permissions)
        if (!is_known_permission(p)) return fault("unknown permission: " + p);
    // An override needs the permission spelled exactly "hook:" plus its own name: "before_send" is
    // accepted only if "hook:before_send" is listed, and another hook permission does not stand in
    // for it.
    for (const auto& o : m.overrides) {
        const std::string needed = "hook:" + o;
        if (std::find(m.permissions.begin(), m.permissions.end(), needed) == m.permissions.end())
            return fault("override '" + o + "' requires permission '" + needed + "'");
    }
    // The limit is inclusive: 120 passes and 121 is refused.
    if (m.startup_timeout > kMaxStartupTimeoutSecs) return fault("startup_timeout must be <= 120 seconds");
    return {};
}

}  // namespace orvo::qapp
