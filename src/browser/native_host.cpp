#include "browser/native_host.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "browser/browser_errors.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/json_reader.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/utf8.h"
#include "types/helpers.h"

#ifndef ORVO_BROWSER_EXTENSION_IDS
#define ORVO_BROWSER_EXTENSION_IDS ""
#endif

namespace orvo::browser {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_browser::native_host");
    return l;
}

// Below the configuration folder: the browsers' own folders.
constexpr std::string_view kBrowserFolders[] = {
    "google-chrome",
    "BraveSoftware/Brave-Browser",
    "microsoft-edge",
    "chromium",
};

std::string origin_of(std::string_view id) { return "chrome-extension://" + std::string(id) + "/"; }

bool holds_text(const json& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(), [&](const json& e) { return e.is_string() && e.get<std::string>() == text; });
}

// The verdict on one folder's manifest: current, or why it is not (logged).
bool manifest_is_current(const fs::path& file, std::string_view host_path, const HostExtensions& extensions) {
    auto text = core::read_file(file);
    if (!text || !core::is_valid_utf8(*text)) return false;
    auto value = core::parse_json(*text);
    if (!value) return false;
    auto member = [&](const char* key) -> const json* {
        if (!value->is_object()) return nullptr;
        auto it = value->find(key);
        return it == value->end() ? nullptr : &*it;
    };
    const json* path = member("path");
    if (!path || !path->is_string() || path->get<std::string>() != host_path) {
        if (path && path->is_string()) {
            log().info("native messaging manifest has stale binary path",
                       {{"expected", host_path}, {"actual", path->get<std::string>()}});
        } else {
            log().info("native messaging manifest has stale binary path", {{"expected", host_path}});
        }
        return false;
    }
    const json* listed = member("allowed_origins");
    auto lists = [&](std::string_view id) { return listed && listed->is_array() && holds_text(*listed, origin_of(id)); };
    if (!std::all_of(extensions.builtin.begin(), extensions.builtin.end(), lists)) {
        log().info("native messaging manifest missing required extension origins");
        return false;
    }
    const auto origins = allowed_origins(extensions.builtin, extensions.configured);
    if (origins.size() > extensions.builtin.size() && !lists(extensions.configured)) {
        log().info("native messaging manifest missing configured extension origin",
                   {{"extension_id", extensions.configured}});
        return false;
    }
    return true;
}

}  // namespace

bool is_extension_id(std::string_view id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::vector<std::string> builtin_extension_ids() {
    std::vector<std::string> ids;
    std::string_view all = ORVO_BROWSER_EXTENSION_IDS;
    while (!all.empty()) {
        auto comma = all.find_first_of(",;");
        auto id = all.substr(0, comma);
        if (is_extension_id(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
        all = comma == std::string_view::npos ? std::string_view{} : all.substr(comma + 1);
    }
    return ids;
}

std::vector<std::string> allowed_origins(const std::vector<std::string>& builtin, std::string_view configured) {
    std::vector<std::string> origins;
    for (const auto& id : builtin) origins.push_back(origin_of(id));
    if (is_extension_id(configured) && std::find(builtin.begin(), builtin.end(), configured) == builtin.end())
        origins.push_back(origin_of(configured));
    return origins;
}

std::vector<fs::path> native_messaging_host_dirs(fs::path config_home) {
    if (config_home.empty()) {
        if (auto xdg = core::env::get("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
            config_home = *xdg;
        } else if (auto home = core::env::get("HOME"); home && !home->empty()) {
            config_home = fs::path(*home) / ".config";
        } else {
            return {};
        }
    }
    std::vector<fs::path> dirs;
    for (auto folder : kBrowserFolders) {
        std::error_code ec;
        fs::path browser = config_home / folder;
        if (fs::is_directory(browser, ec)) dirs.push_back(browser / "NativeMessagingHosts");
    }
    return dirs;
}

std::string native_host_manifest(std::string_view host_path, const std::vector<std::string>& origins) {
    json manifest = {
        {"allowed_origins", origins},
        {"description", "Orvo Browser Automation Host"},
        {"name", kNativeHostName},
        {"path", host_path},
        {"type", "stdio"},
    };
    return core::dump_json(manifest, core::JsonStyle::indented);
}

bool native_host_manifest_needs_install(const std::vector<fs::path>& dirs, std::string_view host_path,
                                        const HostExtensions& extensions) {
    return std::any_of(dirs.begin(), dirs.end(), [&](const fs::path& dir) {
        return !manifest_is_current(dir / kNativeHostManifestFile, host_path, extensions);
    });
}

std::expected<void, BrowserError> install_native_host_manifest(const std::vector<fs::path>& dirs,
                                                               std::string_view host_path,
                                                               const HostExtensions& extensions) {
    const std::string text = native_host_manifest(host_path, allowed_origins(extensions.builtin, extensions.configured));
    bool done = false;
    for (const auto& dir : dirs) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            log().debug("skipping native messaging dir", {{"dir", dir.string()}, {"error", ec.message()}});
            continue;
        }
        const fs::path file = dir / kNativeHostManifestFile;
        if (auto w = core::write_file_atomic(file, text, 0644); !w) {
            log().debug("failed to write manifest", {{"path", file.string()}, {"error", w.error().message()}});
            continue;
        }
        log().info("installed native messaging host manifest", {{"path", file.string()}});
        done = true;
    }
    if (!done) return std::unexpected(other_error("Failed to install native messaging manifest to any browser"));
    return {};
}

void prepare_native_host_manifests(const std::optional<std::string>& configured_extension_id) {
    const std::string configured = configured_extension_id.value_or("");
    if (!configured.empty() && !is_extension_id(configured))
        log().warn("the configured browser extension id is not an extension id; it is left out",
                   {{"extension_id", configured}});
    const HostExtensions extensions{builtin_extension_ids(), is_extension_id(configured) ? configured : ""};
    if (allowed_origins(extensions.builtin, extensions.configured).empty()) {
        log().info("no browser extension id is known: no native messaging manifest is written");
        return;
    }
    const auto dirs = native_messaging_host_dirs();
    if (dirs.empty()) {
        log().info("no Chromium-family browser folder: no native messaging manifest is written");
        return;
    }
    const std::string host_path = types::host_exe_or_default(types::native_host_exe_path(types::current_exe()));
    if (!native_host_manifest_needs_install(dirs, host_path, extensions)) return;
    if (auto r = install_native_host_manifest(dirs, host_path, extensions); !r) {
        static const core::Logger server_log("orvo_server");
        server_log.warn("failed to install native messaging manifest: " + r.error().message);
    }
}

}  // namespace orvo::browser
