/*
 * Checks what a plugin package says about itself before its names are used on disk. Manifest
 * validation stops at the first broken rule and returns its text as a PluginValidation error,
 * beginning with the slug rule that can also be called alone. Reading the identity is a separate
 * step that walks the archive and parses plugin.json without applying those rules, so a caller
 * must validate the slug and version it gets before building paths from them.
 */
#include "qapp/plugins/plugin_validation.h"

#include "core/semver.h"
#include "core/utf8.h"
#include "qapp/package/archive_reader.h"

namespace orvo::qapp {

namespace {

bool slug_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

QappError invalid(std::string text) { return QappError::plugin_validation(std::move(text)); }

bool has_separator(std::string_view s) { return s.find_first_of("/\\") != std::string_view::npos; }

}  // namespace

// The record is built on the first call and shared from then on. Both keys are required, so a
// plugin.json lacking either one fails to parse instead of giving an empty slug or version.
const core::JsonRecord<PluginIdentity>& json_record(core::JsonTag<PluginIdentity>) {
    using R = PluginIdentity;
    static const core::JsonRecord<R> record("PluginIdentity", {
                                                                  core::json_required("slug", &R::slug),
                                                                  core::json_required("version", &R::version),
                                                              });
    return record;
}

QappStatus validate_plugin_slug(std::string_view slug) {
    if (slug.empty()) return std::unexpected(invalid("slug is required"));
    // The size counts bytes: 64 pass, 65 are refused.
    if (slug.size() > 64) return std::unexpected(invalid("slug exceeds 64 characters: " + std::to_string(slug.size())));
    // Relies on the empty check above, since front() and back() are undefined on an empty view.
    if (slug.front() == '-' || slug.back() == '-')
        return std::unexpected(invalid("slug must not start or end with a hyphen"));
    if (slug.find("--") != std::string_view::npos)
        return std::unexpected(invalid("slug must not contain consecutive hyphens"));
    for (char c : slug)
        if (!slug_char(c))
            return std::unexpected(invalid("slug must contain only lowercase letters, digits, and hyphens"));
    return {};
}

QappStatus validate_plugin_manifest(const PluginManifest& m) {
    if (auto slug = validate_plugin_slug(m.slug); !slug) return slug;
    if (!core::is_semver(m.version)) return std::unexpected(invalid("invalid semver version: '" + m.version + "'"));
    if (m.platforms.empty()) return std::unexpected(invalid("at least one platform entry is required"));
    for (const auto& [key, binary] : m.platforms) {
        const std::string& name = binary.binary_name;
        if (name.empty()) return std::unexpected(invalid("binary_name is empty for platform '" + key + "'"));
        if (has_separator(name))
            return std::unexpected(
                invalid("binary_name contains path separator for platform '" + key + "': '" + name + "'"));
        // Refuses two dots in a row anywhere, so a harmless-looking "tool..bin" fails as well as
        // "..".
        if (name.find("..") != std::string::npos)
            return std::unexpected(
                invalid("binary_name contains path traversal for platform '" + key + "': '" + name + "'"));
    }
    // A sign-in of type "env" takes its values from the environment and may leave the login
    // command empty.
    if (m.auth && m.auth->commands.login.empty() && m.auth->type != "env")
        return std::unexpected(
            invalid("auth.commands.login is required when auth is declared (unless auth type is 'env')"));
    // Events are optional: no list and an empty list both pass.
    if (m.events) {
        for (const auto& ev : *m.events) {
            if (ev.name.empty()) return std::unexpected(invalid("event name is required"));
            if (has_separator(ev.name))
                return std::unexpected(invalid("event name contains path separator: '" + ev.name + "'"));
            if (ev.command.empty())
                return std::unexpected(invalid("event command is required for event '" + ev.name + "'"));
        }
    }
    return {};
}

QappResult<PluginIdentity> read_plugin_identity(std::string_view archive) {
    ArchiveReader reader(archive);
    for (;;) {
        auto entry = reader.next();
        if (!entry) return std::unexpected(entry.error());
        // An empty optional inside a successful result marks the end of the archive, while a
        // failed result is a read error.
        if (!*entry) break;
        // The whole entry name is compared, so "docs/plugin.json" is passed over.
        if ((*entry)->name != "plugin.json") continue;
        auto data = reader.read_data();
        if (!data) return std::unexpected(data.error());
        if (!core::is_valid_utf8(*data))
            return std::unexpected(QappError::extraction("stream did not contain valid UTF-8"));
        auto identity = core::read_json<PluginIdentity>(*data);
        if (!identity) return std::unexpected(QappError::extraction("invalid plugin.json: " + identity.error().text()));
        return *identity;
    }
    return std::unexpected(QappError::not_found("plugin.json not found in .qapp archive"));
}

}  // namespace orvo::qapp
