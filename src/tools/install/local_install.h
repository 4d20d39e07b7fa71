#pragma once
// Installing a package file the user picked on this computer: a plugin
// (also one offered as a channel or as a plugin with accounts) or an app.
// The file is opened as a downloaded one is: its envelope checked against
// the built-in key (a plugin in a plain archive must carry its
// executable's digest and signature instead; an app must be enveloped),
// its manifest validated, its archive unpacked under the archive limits
// into a staging folder that takes the installed one's place only when all
// went well. Then the same install steps as a marketplace install follow.
//
// A plugin folder the user made goes, as such folders do, into the user's
// own plugins folder: its plugin.json validated, its files copied (a link
// or special file refuses it; the archive limits hold) into a staging
// folder that replaces an earlier copy only when complete. An app comes
// only from a signed package file.
//
//   auto done = tools::install_local_package(services, "/home/me/gh-1.2.0.qapp", tools::LocalPackageKind::plugin);
//   if (!done) answer(status_for(done.error().kind), done.error().message);
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/install/code_installer.h"

namespace orvo::tools {

// What the page installing it lists.
enum class LocalPackageKind : std::uint8_t { plugin, channel, account, app };

// "plugin", "channel", "account", "app".
std::optional<LocalPackageKind> parse_local_package_kind(std::string_view text);

struct LocalInstallRefusal {
    enum class Kind : std::uint8_t {
        missing,        // nothing at the path
        unreadable,     // not an absolute path of a regular file or folder, too large, or unreadable
        bad_signature,  // the envelope, or the executable's digest or signature, does not hold
        bad_archive,    // the archive cannot be read, or an entry would leave its folder
        bad_manifest,   // the manifest is missing, unreadable or breaks a rule
        wrong_kind,     // the package holds another kind of thing than the page lists
        failed,         // the install itself failed (disk, database)
    };
    Kind kind = Kind::failed;
    std::string message;  // what the user is told
};

struct LocalInstallOutcome {
    std::string kind;  // "plugin" or "app"
    std::string id;    // the plugin's slug, the app's agent id
    std::string name;
    std::string version;
    std::string message;  // "Installed plugin: {}", "Installed app: {}"
};

// The largest package file read.
inline constexpr std::uintmax_t kMaxLocalPackageBytes = std::uintmax_t{256} << 20;

// The package file or plugin folder at `path` installed as `kind`, or why not
// (a path holding a NUL byte is unreadable: "cannot read {path}: Invalid argument").
std::expected<LocalInstallOutcome, LocalInstallRefusal> install_local_package(const InstallServices& services,
                                                                              const std::filesystem::path& path,
                                                                              LocalPackageKind kind);

}  // namespace orvo::tools
