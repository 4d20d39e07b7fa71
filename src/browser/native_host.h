#pragma once
// The native-messaging host manifests: the file a Chromium-family browser
// reads to learn that this executable is the host "dev.orvoai.orvo" and which
// extensions may start it. It is written into the NativeMessagingHosts folder
// of each such browser the user has (its folder under $XDG_CONFIG_HOME, by
// default ~/.config), checked at every server start and rewritten only when
// one is missing or stale.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/web_tool/browser_executor.h"

namespace orvo::browser {

inline constexpr std::string_view kNativeHostName = "dev.orvoai.orvo";
inline constexpr std::string_view kNativeHostManifestFile = "dev.orvoai.orvo.json";

// Whether `id` has the form of a Chromium extension id: 32 letters a-p.
bool is_extension_id(std::string_view id);

// The extension ids built into the program (a build setting), valid ones only.
std::vector<std::string> builtin_extension_ids();

// "chrome-extension://<id>/" for the built-in ids, then for `configured`
// when it is an extension id and not one of them.
std::vector<std::string> allowed_origins(const std::vector<std::string>& builtin, std::string_view configured);

// The NativeMessagingHosts folders of the browsers whose folder exists
// below the configuration folder: Google Chrome, Brave, Microsoft Edge,
// Chromium in this order. `config_home` empty: $XDG_CONFIG_HOME when it is
// an absolute path, else $HOME/.config; none without a home.
std::vector<std::filesystem::path> native_messaging_host_dirs(std::filesystem::path config_home = {});

// The manifest's text: its five members sorted, two spaces per level, no
// line break at the end.
std::string native_host_manifest(std::string_view host_path, const std::vector<std::string>& origins);

// The extensions a manifest allows.
struct HostExtensions {
    std::vector<std::string> builtin;  // ids
    std::string configured;            // an id, or empty
};

// True when a folder lacks a current manifest: one that is missing, not
// JSON, names another executable or lacks one of the origins (each logged).
bool native_host_manifest_needs_install(const std::vector<std::filesystem::path>& dirs, std::string_view host_path,
                                        const HostExtensions& extensions);

// Writes the manifest into every folder (atomically, 0644); fails only when
// no folder took it.
std::expected<void, BrowserError> install_native_host_manifest(const std::vector<std::filesystem::path>& dirs,
                                                               std::string_view host_path,
                                                               const HostExtensions& extensions);

// The start-up's check: the manifests for this executable and the
// configured extension id, installed when needed; nothing is written when
// no extension id is known or no browser folder exists (one line says so),
// and a failure is logged, never fatal.
void prepare_native_host_manifests(const std::optional<std::string>& configured_extension_id);

}  // namespace orvo::browser
