/*
 * Classifies the running copy by testing its executable path in a fixed order: dpkg's file lists,
 * the bundle marker beside it, then the Homebrew prefixes. The first match wins, so a packaged
 * copy that also has a marker is still "deb".
 */
#include "updater/install_method.h"

#include <fstream>
#include <system_error>

namespace orvo::updater {

namespace fs = std::filesystem;

namespace {

bool listed_by_dpkg(const fs::path& dir, const std::string& file) {
    std::error_code ec;
    // Without dpkg the folder cannot be opened; ec is then set, the loop runs zero times and the
    // answer is false.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".list") continue;
        std::ifstream in(it->path());
        for (std::string line; std::getline(in, line);)
            if (line == file) return true;
    }
    return false;
}

}  // namespace

fs::path running_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

std::string detect_install_method(const InstallProbe& probe) {
    fs::path exe = probe.executable.empty() ? running_executable() : probe.executable;
    if (exe.empty()) return "direct";
    std::error_code ec;
    // The tests below compare text, so links are resolved first; if that fails, the path is used
    // as it stands.
    if (auto resolved = fs::canonical(exe, ec); !ec) exe = resolved;
    const std::string text = exe.string();
    if (listed_by_dpkg(probe.dpkg_info_dir, text)) return "deb";
    if (fs::is_regular_file(exe.parent_path() / kBundleMarkerName, ec)) return "app_bundle";
    for (std::string_view prefix : {"/opt/homebrew/", "/usr/local/Cellar/", "/home/linuxbrew/.linuxbrew/"})
        if (text.find(prefix) != std::string::npos) return "homebrew";
    return "direct";
}

bool can_auto_update(std::string_view install_method) {
    return install_method == "direct" || install_method == "app_bundle";
}

}  // namespace orvo::updater
