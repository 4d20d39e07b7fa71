#include "qapp/plugins/bundled_packages.h"

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "qapp/package/layout_migration.h"
#include "qapp/package/package_files.h"
#include "qapp/package/signed_package.h"
#include "qapp/plugins/plugin_validation.h"

namespace orvo::qapp {

namespace fs = std::filesystem;

namespace {

bool is_package_name(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "qapp";
}

// A slug or version from a package names a folder: it must be exactly one
// plain path component.
QappStatus check_component(std::string_view what, std::string_view text) {
    if (text.empty() || text == "." || text == ".." || text.find_first_of(std::string_view("/\\\0", 3)) != text.npos) {
        return std::unexpected(QappError::manifest("plugin " + std::string(what) + " is not a plain folder name"));
    }
    return {};
}

// A shipped package file opens as a signed package (a bare archive does not).
QappStatus check_signed(const fs::path& path) {
    auto bytes = read_package_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto archive = open_signed_package(*bytes); !archive) return std::unexpected(archive.error());
    return {};
}

// Copies one shipped plugin into orvo/plugins/<slug>/<version>/; false when
// it was already there.
QappResult<bool> seed_plugin(const fs::path& path, const fs::path& plugins) {
    auto bytes = read_package_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto archive = open_signed_package(*bytes);
    if (!archive) return std::unexpected(archive.error());
    auto id = read_plugin_identity(*archive);
    if (!id) return std::unexpected(id.error());
    if (auto ok = check_component("slug", id->slug); !ok) return std::unexpected(ok.error());
    if (auto ok = check_component("version", id->version); !ok) return std::unexpected(ok.error());
    const fs::path slug_dir = plugins / id->slug;
    const fs::path target = slug_dir / id->version;
    if (entry_exists(target)) return false;
    std::error_code ec;
    fs::create_directories(slug_dir, ec);
    if (ec) return std::unexpected(QappError::io_error(ec));
    const fs::path file = slug_dir / (id->version + ".qapp");
    if (auto w = core::write_file_atomic(file, *bytes, 0600); !w)
        return std::unexpected(QappError::io_error(w.error()));
    auto extracted = extract_qapp(file);
    if (!extracted) return std::unexpected(extracted.error());
    mark_binaries_executable(target);
    migration_log().info("seeded bundled plugin", {{"plugin", id->slug}, {"version", id->version}, {"path", target}});
    return true;
}

std::size_t seed_plugins(const fs::path& from, const fs::path& plugins) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return 0;
    std::size_t count = 0;
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!is_package_name(path.filename().string())) continue;
        auto seeded = seed_plugin(path, plugins);
        if (!seeded) {
            migration_log().warn("failed to seed bundled plugin",
                                 {{"path", path}, {"error", seeded.error().display()}});
        } else if (*seeded) {
            ++count;
        }
    }
    return count;
}

bool starts_like_program(std::string_view head) {
    static constexpr std::array<std::string_view, 6> magics = {
        "\x7f"
        "ELF",
        "\xfe\xed\xfa\xce",
        "\xfe\xed\xfa\xcf",
        "\xce\xfa\xed\xfe",
        "\xcf\xfa\xed\xfe",
        "\xca\xfe\xba\xbe"};
    if (head.size() < 4) return false;
    if (head.starts_with("MZ")) return true;
    for (auto m : magics) {
        if (head.starts_with(m)) return true;
    }
    return false;
}

}  // namespace

std::optional<fs::path> bundled_packages_dir(const fs::path& exe) {
    if (!exe.has_parent_path()) return std::nullopt;
    fs::path dir = exe.parent_path() / ".." / "share" / "orvo" / "bundled-qapps";
    if (!is_folder_or_link_to_one(dir)) return std::nullopt;
    return dir;
}

std::size_t seed_package_tree(const fs::path& folder, const fs::path& dest_root, const fs::path& root) {
    std::vector<fs::path> packages;
    find_qapp_files(folder, packages);
    std::size_t count = 0;
    for (const auto& path : packages) {
        const fs::path dest = dest_root / path.lexically_relative(root);
        if (entry_exists(dest)) continue;
        // What ships with the program is signed: a file that does not open
        // as a signed package is not put where the extraction would unpack it.
        if (auto ok = check_signed(path); !ok) {
            migration_log().warn("failed to seed .qapp file", {{"src", path}, {"error", ok.error().display()}});
            continue;
        }
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        ec.clear();
        fs::copy_file(path, dest, ec);
        if (ec) {
            migration_log().warn("failed to seed .qapp file", {{"src", path}, {"error", ec.message()}});
            continue;
        }
        migration_log().info("seeded .qapp", {{"src", path}, {"dest", dest}});
        ++count;
    }
    return count;
}

void mark_binaries_executable(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        std::error_code sec;
        if (!fs::is_regular_file(fs::symlink_status(path, sec))) continue;
        const std::string name = path.filename().string();
        if (name.ends_with(".json") || name.ends_with(".md")) continue;
        std::ifstream in(path, std::ios::binary);
        std::string head(4, '\0');
        in.read(head.data(), 4);
        head.resize(static_cast<std::size_t>(in.gcount()));
        if (!starts_like_program(head)) continue;
        fs::permissions(path, fs::perms(0755), fs::perm_options::replace, sec);
    }
}

void seed_shipped_packages(const fs::path& data_dir, const std::optional<fs::path>& bundle,
                           std::string_view app_version) {
    const fs::path marker = data_dir / (".bundled-" + std::string(app_version));
    if (entry_exists(marker)) return;
    if (!bundle) {
        if (auto w = write_marker(marker, "no-resources"); !w)
            migration_log().warn("failed to write bundled seed marker", {{"error", w.error().message()}});
        return;
    }
    migration_log().info("seeding bundled .qapp files", {{"dir", *bundle}});
    std::size_t total = 0;
    for (const char* sub : {"skills", "agents"}) {
        const fs::path from = *bundle / sub;
        if (!is_folder_or_link_to_one(from)) continue;
        const fs::path to = data_dir / "orvo" / sub;
        std::error_code ec;
        fs::create_directories(to, ec);
        total += seed_package_tree(from, to, from);
    }
    if (is_folder_or_link_to_one(*bundle / "plugins"))
        total += seed_plugins(*bundle / "plugins", data_dir / "orvo" / "plugins");
    if (total > 0) {
        migration_log().info("seeded bundled .qapp files", {{"count", total}});
        if (entry_exists(data_dir / extraction_marker)) {
            std::error_code ec;
            fs::remove(data_dir / extraction_marker, ec);
            migration_log().info("cleared extraction marker — Phase 3 will re-run for new .qapp files");
        }
    }
    if (auto w = write_marker(marker, "seeded"); !w) {
        migration_log().warn("failed to write bundled seed marker", {{"error", w.error().message()}});
    }
}

void run_file_migrations(const fs::path& data_dir, const std::optional<fs::path>& exe, std::string_view app_version) {
    migrate_to_sealed_layout(data_dir);
    seed_shipped_packages(data_dir, exe ? bundled_packages_dir(*exe) : std::nullopt, app_version);
    extract_package_archives(data_dir);
}

}  // namespace orvo::qapp
