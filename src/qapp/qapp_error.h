#pragma once
// The one error type of the package and plugin code: sixteen kinds, each
// with its fixed display prefix. Callers outside pass display() on as text.
//
//   return std::unexpected(QappError::extraction("payload hash mismatch: ..."));
//   log.warn("...", display_qapp_error(err));
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace orvo::qapp {

enum class QappErrorKind : std::uint8_t {
    Manifest,
    Signing,
    Extraction,
    Sandbox,
    Runtime,
    NotFound,
    PermissionDenied,
    Revoked,
    Io,
    Http,
    Json,
    PluginNotFound,
    PluginPlatformUnavailable,
    PluginDownloadFailed,
    PluginValidation,
    Other,
};

struct QappError {
    QappErrorKind kind = QappErrorKind::Other;
    // The payload: the raising code's text; for Io, Http and Json the
    // underlying error's own message; the plugin of PluginPlatformUnavailable.
    std::string text;
    std::string platform;  // PluginPlatformUnavailable only
    std::error_code io;    // Io only

    static QappError manifest(std::string t) { return {QappErrorKind::Manifest, std::move(t)}; }
    static QappError signing(std::string t) { return {QappErrorKind::Signing, std::move(t)}; }
    static QappError extraction(std::string t) { return {QappErrorKind::Extraction, std::move(t)}; }
    static QappError sandbox(std::string t) { return {QappErrorKind::Sandbox, std::move(t)}; }
    static QappError runtime(std::string t) { return {QappErrorKind::Runtime, std::move(t)}; }
    static QappError not_found(std::string t) { return {QappErrorKind::NotFound, std::move(t)}; }
    static QappError permission_denied(std::string t) { return {QappErrorKind::PermissionDenied, std::move(t)}; }
    static QappError revoked(std::string t) { return {QappErrorKind::Revoked, std::move(t)}; }
    static QappError io_error(std::error_code ec);
    static QappError http(std::string message) { return {QappErrorKind::Http, std::move(message)}; }
    static QappError json(std::string message) { return {QappErrorKind::Json, std::move(message)}; }
    static QappError plugin_not_found(std::string t) { return {QappErrorKind::PluginNotFound, std::move(t)}; }
    static QappError plugin_platform_unavailable(std::string plugin, std::string platform) {
        return {QappErrorKind::PluginPlatformUnavailable, std::move(plugin), std::move(platform)};
    }
    static QappError plugin_download_failed(std::string t) { return {QappErrorKind::PluginDownloadFailed, std::move(t)}; }
    static QappError plugin_validation(std::string t) { return {QappErrorKind::PluginValidation, std::move(t)}; }
    static QappError other(std::string t) { return {QappErrorKind::Other, std::move(t)}; }

    // "extraction error: ...", "plugin 'x' not found", the bare text of Other.
    std::string display() const;
    // For logs: the kind's name and its payload, e.g. `Signing("...")`,
    // `PluginPlatformUnavailable { plugin: "x", platform: "y" }`.
    std::string diagnostic() const;
};

inline std::string display_qapp_error(const QappError& e) { return e.display(); }

std::string_view kind_name(QappErrorKind kind);

template <class T>
using QappResult = std::expected<T, QappError>;
using QappStatus = std::expected<void, QappError>;

}  // namespace orvo::qapp
