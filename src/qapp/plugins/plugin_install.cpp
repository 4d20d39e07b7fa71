#include "qapp/plugins/plugin_install.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/encoding.h"
#include "core/fs.h"
#include "core/hash.h"
#include "core/semver.h"
#include "core/utf8.h"
#include "qapp/package/cloud_trust.h"
#include "qapp/package/ed25519.h"
#include "qapp/package/envelope.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_log.h"
#include "qapp/plugins/plugin_validation.h"

namespace orvo::qapp {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMismatchPrefix = "SHA256 mismatch for plugin '";

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

QappError io(std::error_code ec) { return QappError::io_error(ec); }

// Removes whatever is at `p` (nothing there is fine).
QappStatus remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) return std::unexpected(io(ec));
    return {};
}

QappStatus rename_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(io(ec));
    return {};
}

// The leftovers of earlier installs: every *.prev and *.staging of the
// plugin folder but the version just installed.
void tidy_plugin_folder(const fs::path& folder, const std::string& version) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = core::to_utf8_lossy(it->path().filename().string());
        if (name == version || name == version + ".qapp") continue;
        if (name.ends_with(".prev") || name.ends_with(".staging")) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

struct Staged {
    fs::path folder;  // the staging folder
    std::optional<PluginManifest> manifest;
    std::string version;  // settled
};

// Steps up to the settled version: package retained, unpacked beside the
// target, manifest read and checked.
QappResult<Staged> stage_package(const fs::path& plugin_folder, const std::string& slug, const std::string& version,
                                 std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(plugin_folder, ec);
    if (ec) return std::unexpected(io(ec));
    const fs::path package = plugin_folder / (version + ".qapp");
    if (auto w = core::write_file_atomic(package, bytes, 0644); !w) return std::unexpected(io(w.error()));
    plugin_log().info("retained .qapp package", {{"plugin", slug}, {"path", package}, {"size", bytes.size()}});

    Staged staged{plugin_folder / (version + ".staging"), std::nullopt, version};
    if (auto r = remove_tree(staged.folder); !r) return std::unexpected(r.error());
    fs::create_directory(staged.folder, ec);
    if (ec) return std::unexpected(io(ec));
    if (auto names = extract_qapp_into(package, staged.folder); !names) return std::unexpected(names.error());
    plugin_log().info("extracted .qapp to staging", {{"plugin", slug}, {"dir", staged.folder}});

    const fs::path manifest_file = staged.folder / "plugin.json";
    if (exists_no_follow(manifest_file)) {
        auto text = core::read_file(manifest_file);
        if (!text) return std::unexpected(io(text.error()));
        auto m = read_plugin_manifest(*text);
        if (!m) {
            plugin_log().warn("failed to parse plugin.json", {{"plugin", slug}, {"error", m.error().text()}});
        } else {
            if (auto ok = validate_plugin_manifest(*m); !ok) return std::unexpected(ok.error());
            if (m->slug != slug)
                return std::unexpected(
                    QappError::plugin_validation("package is for plugin '" + m->slug + "', not '" + slug + "'"));
            staged.manifest = std::move(*m);
        }
    }

    // The manifest knows what it holds; a caller's differing version would
    // install a folder whose name and manifest disagree.
    if (staged.manifest) {
        staged.version = staged.manifest->version;
        if (staged.version != version && version != "latest")
            plugin_log().warn("package version differs from the requested one, installing the package's",
                              {{"plugin", slug}, {"requested", version}, {"version", staged.version}});
    }
    if (!core::is_semver(staged.version))
        return std::unexpected(QappError::plugin_validation("invalid semver version: '" + staged.version + "'"));
    if (staged.version != version) {
        const fs::path renamed = plugin_folder / (staged.version + ".staging");
        if (auto r = remove_tree(renamed); !r) return std::unexpected(r.error());
        if (auto r = rename_path(staged.folder, renamed); !r) return std::unexpected(r.error());
        if (auto r = rename_path(package, plugin_folder / (staged.version + ".qapp")); !r)
            return std::unexpected(r.error());
        staged.folder = renamed;
        plugin_log().info("resolved version from manifest",
                          {{"plugin", slug}, {"from", version}, {"to", staged.version}});
    }
    return staged;
}

// The executable checked as the package's kind asks: a plain archive proves
// nothing by itself, so its executable must carry the manifest's digest and
// signature; an envelope already covers every file, and the manifest's
// entry is checked when there is one.
QappStatus check_executable(PluginStore& store, const std::string& slug, const Staged& staged,
                            const fs::path& executable, bool plain) {
    const PlatformBinary* entry = nullptr;
    if (staged.manifest) {
        auto it = staged.manifest->platforms.find(std::string(current_platform_key()));
        if (it != staged.manifest->platforms.end()) entry = &it->second;
    }
    if (!entry) {
        if (plain)
            return std::unexpected(QappError::plugin_platform_unavailable(slug, std::string(current_platform_key())));
        return {};
    }
    auto bytes = core::read_file(executable);
    if (!bytes) return std::unexpected(io(bytes.error()));
    auto ok = check_plugin_binary(slug, *bytes, *entry, store.signing_keys.get());
    if (!ok) {
        const bool mismatch = ok.error().kind == BinaryRefusal::Kind::DigestMismatch;
        if (mismatch || ok.error().kind == BinaryRefusal::Kind::ForgedSignature) {
            std::error_code ignored;
            fs::remove_all(staged.folder, ignored);
        }
        if (mismatch) store.append_log(slug, "error", "verify", "SHA256 mismatch");
        return std::unexpected(std::move(ok.error().error));
    }
    plugin_log().debug("ED25519 signature verified (.qapp)", {{"plugin", slug}});
    return {};
}

// A plain archive proves nothing by itself: before anything of it is
// written, its plugin.json must have an entry for this platform whose
// executable, read from the archive, carries that entry's digest and
// signature. (The unpacked file is checked again before it is installed.)
QappStatus verify_plain_package(PluginStore& store, const std::string& slug, std::string_view bytes) {
    const auto unavailable = [&] {
        return std::unexpected(QappError::plugin_platform_unavailable(slug, std::string(current_platform_key())));
    };
    auto text = read_archive_entry(bytes, "plugin.json", "package");
    if (!text) {
        if (text.error().kind == QappErrorKind::NotFound) return unavailable();
        return std::unexpected(text.error());
    }
    auto manifest = read_plugin_manifest(*text);
    if (!manifest) return unavailable();
    auto it = manifest->platforms.find(std::string(current_platform_key()));
    if (it == manifest->platforms.end()) return unavailable();
    auto binary = read_archive_entry(bytes, it->second.binary_name, "package");
    if (!binary) {
        if (binary.error().kind == QappErrorKind::NotFound)
            return std::unexpected(QappError::extraction("no binary found in extracted .qapp"));
        return std::unexpected(binary.error());
    }
    auto ok = check_plugin_binary(slug, *binary, it->second, store.signing_keys.get());
    if (!ok) {
        if (ok.error().kind == BinaryRefusal::Kind::DigestMismatch)
            store.append_log(slug, "error", "verify", "SHA256 mismatch");
        return std::unexpected(std::move(ok.error().error));
    }
    return {};
}

// What a failed install leaves is removed: the staging folders, and the
// retained package of a version that is not installed (nothing to resume).
void remove_failed_install(const fs::path& plugin_folder, const std::string& version) {
    std::error_code ignored;
    fs::remove_all(plugin_folder / (version + ".staging"), ignored);
    if (!exists_no_follow(plugin_folder / version)) fs::remove(plugin_folder / (version + ".qapp"), ignored);
    // An empty plugin folder made by this install goes as well.
    fs::remove(plugin_folder, ignored);
}

// The staged package's executable checked, then the folder swapped in.
QappResult<fs::path> swap_staged(PluginStore& store, const std::string& slug, const fs::path& plugin_folder,
                                 const Staged& staged, std::string_view bytes) {
    auto found = find_executable_in_dir(staged.folder);
    if (!found) return std::unexpected(QappError::extraction("no binary found in extracted .qapp"));
    const fs::path name = found->filename();
    const fs::path executable = staged.folder / name;
    std::error_code ec;
    fs::permissions(executable, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
    if (ec) return std::unexpected(io(ec));
    if (auto ok = check_executable(store, slug, staged, executable, is_plain_archive(bytes)); !ok)
        return std::unexpected(ok.error());

    const std::string& settled = staged.version;
    if (staged.manifest) store.cache_manifest(slug + ":" + settled, *staged.manifest);

    const fs::path target = plugin_folder / settled;
    if (auto r = swap_folder_into_place(staged.folder, target); !r) return std::unexpected(r.error());
    plugin_log().debug("swapped version into place", {{"plugin", slug}, {"version", settled}});
    tidy_plugin_folder(plugin_folder, settled);

    const fs::path installed = target / name;
    plugin_log().info("installed plugin from .qapp", {{"plugin", slug}, {"version", settled}, {"path", installed}});
    store.append_log(slug, "info", "install", "installed v" + settled);
    return installed;
}

QappResult<fs::path> stage_and_swap(PluginStore& store, const std::string& slug, const std::string& version,
                                    std::string_view bytes) {
    const fs::path plugin_folder = store.installed_dir / slug;
    if (is_plain_archive(bytes)) {
        if (auto ok = verify_plain_package(store, slug, bytes); !ok) return std::unexpected(ok.error());
    }
    auto staged = stage_package(plugin_folder, slug, version, bytes);
    if (!staged) {
        remove_failed_install(plugin_folder, version);
        return std::unexpected(staged.error());
    }
    auto installed = swap_staged(store, slug, plugin_folder, *staged, bytes);
    if (!installed) {
        remove_failed_install(plugin_folder, staged->version);
        if (staged->version != version) remove_failed_install(plugin_folder, version);
    }
    return installed;
}

}  // namespace

QappResult<fs::path> install_plugin_package(PluginStore& store, std::string_view slug, std::string_view version,
                                            std::string_view bytes) {
    if (auto ok = validate_plugin_slug(slug); !ok) return std::unexpected(ok.error());
    if (version != "latest" && !core::is_semver(version))
        return std::unexpected(QappError::plugin_validation("invalid semver version: '" + std::string(version) + "'"));
    const std::string s(slug);
    auto lock = store.install_lock(s);
    std::lock_guard held(*lock);
    return stage_and_swap(store, s, std::string(version), bytes);
}

QappStatus swap_folder_into_place(const fs::path& staged, const fs::path& target) {
    fs::path backup = target;
    backup += ".prev";
    const bool had_old = exists_no_follow(target);
    if (had_old) {
        std::error_code ignored;
        fs::remove_all(backup, ignored);
        if (auto r = rename_path(target, backup); !r) return r;
        plugin_log().info("backed up previous version", {{"plugin", target.parent_path().filename().string()},
                                                         {"version", target.filename().string()}});
    }
    if (auto r = rename_path(staged, target); !r) {
        // The old version stays the installed one.
        if (had_old) {
            std::error_code ignored;
            fs::rename(backup, target, ignored);
        }
        return r;
    }
    return {};
}

std::expected<void, BinaryRefusal> check_plugin_binary(std::string_view name, std::string_view bytes,
                                                       const PlatformBinary& entry, SigningKeyCache* signing_keys) {
    using Kind = BinaryRefusal::Kind;
    const auto refuse = [](Kind kind, QappError e) { return std::unexpected(BinaryRefusal{kind, std::move(e)}); };
    const std::string digest = core::sha256_hex(bytes);
    if (digest != entry.sha256)
        return refuse(Kind::DigestMismatch,
                      QappError::plugin_download_failed(std::string(kMismatchPrefix) + std::string(name) +
                                                        "': expected " + entry.sha256 + ", got " + digest));
    if (!signing_keys) return refuse(Kind::Unchecked, QappError::signing("no package-signing key source"));
    auto key = signing_keys->get_signing_key();
    if (!key) return refuse(Kind::Unchecked, key.error());
    auto signature = core::decode_base64(entry.signature);
    if (!signature)
        return refuse(Kind::Unchecked, QappError::signing("decode plugin signature: " + signature.error().message()));
    if (signature->size() != 64)
        return refuse(Kind::Unchecked, QappError::signing("invalid plugin signature: signature error"));
    if (!ed25519_verify(*key, bytes, *signature))
        return refuse(Kind::ForgedSignature,
                      QappError::signing("plugin '" + std::string(name) + "' signature verification failed"));
    return {};
}

QappStatus verify_plugin_binary(std::string_view name, std::string_view bytes, const PlatformBinary& entry,
                                SigningKeyCache* signing_keys) {
    if (auto ok = check_plugin_binary(name, bytes, entry, signing_keys); !ok)
        return std::unexpected(std::move(ok.error().error));
    return {};
}

}  // namespace orvo::qapp
