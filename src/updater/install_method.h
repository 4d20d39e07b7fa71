#pragma once
// How the running program was installed, which decides what the updater
// downloads and whether it may replace anything at all.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::updater {

inline constexpr std::string_view kBundleMarkerName = "orvo-bundle.json";

struct InstallProbe {
    std::filesystem::path executable;  // empty: the running program's
    std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
};

// "deb" when the executable (links resolved) is a file of an installed
// Debian package (a line of one of dpkg's *.list files); "app_bundle" when
// the bundle marker lies beside it; "homebrew" under a Homebrew prefix;
// else "direct". Never fails: every doubt gives "direct".
std::string detect_install_method(const InstallProbe& probe = {});

// Whether the updater may download and replace on its own: "direct" and
// "app_bundle" only (a package manager's files are never touched).
bool can_auto_update(std::string_view install_method);

// The running program's path, links resolved; empty when unknown.
std::filesystem::path running_executable();

}  // namespace orvo::updater
