/*
 * Turns a QappError into text: display gives the message with its kind's fixed prefix, diagnostic
 * the kind's name with the payload. Both draw on one table indexed by the enum's value.
 */
#include "qapp/qapp_error.h"

#include <array>

namespace orvo::qapp {

namespace {

struct KindText {
    std::string_view name;
    std::string_view prefix;
};

// Rows must stand in the order of QappErrorKind, as the value is the index: Signing is 1 and takes
// the second row. PluginNotFound and PluginPlatformUnavailable have no prefix because display
// builds their sentences itself.
constexpr std::array<KindText, 16> kinds{{
    {"Manifest", "manifest error: "},
    {"Signing", "signing error: "},
    {"Extraction", "extraction error: "},
    {"Sandbox", "sandbox error: "},
    {"Runtime", "runtime error: "},
    {"NotFound", "not found: "},
    {"PermissionDenied", "permission denied: "},
    {"Revoked", "revoked: "},
    {"Io", "IO error: "},
    {"Http", "HTTP error: "},
    {"Json", "JSON error: "},
    {"PluginNotFound", ""},
    {"PluginPlatformUnavailable", ""},
    {"PluginDownloadFailed", "plugin download failed: "},
    {"PluginValidation", "plugin manifest validation failed: "},
    {"Other", ""},
}};

}  // namespace

std::string_view kind_name(QappErrorKind kind) { return kinds[static_cast<std::size_t>(kind)].name; }

// The code is kept beside its message so that a caller can still compare it.
QappError QappError::io_error(std::error_code ec) {
    QappError e{QappErrorKind::Io, ec.message()};
    e.io = ec;
    return e;
}

std::string QappError::display() const {
    switch (kind) {
    case QappErrorKind::PluginNotFound:
        return "plugin '" + text + "' not found";
    case QappErrorKind::PluginPlatformUnavailable:
        return "plugin '" + text + "' has no binary for platform '" + platform + "'";
    default:
        return std::string(kinds[static_cast<std::size_t>(kind)].prefix) + text;
    }
}

std::string QappError::diagnostic() const {
    std::string out(kind_name(kind));
    if (kind == QappErrorKind::PluginPlatformUnavailable)
        return out + " { plugin: \"" + text + "\", platform: \"" + platform + "\" }";
    return out + "(\"" + text + "\")";
}

}  // namespace orvo::qapp
