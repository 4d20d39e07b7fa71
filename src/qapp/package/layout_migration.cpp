/*
 * Moves an older data folder to the current layout by copying the user's skills and tools, and
 * unpacks the package archives already installed. Each of the two entry points first looks for its
 * marker, then does its work entry by entry, logging failures and going on, and writes the marker
 * last. A run cut short therefore starts again next time, and the copying pass then skips whatever
 * already exists at the destination. The copy helpers handle links without following them, apart
 * from the top folder given to copy_dir_recursive.
 */
#include "qapp/package/layout_migration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "qapp/package/package_files.h"

namespace orvo::qapp {

namespace fs = std::filesystem;

namespace {

// The entries of `folder` in listing order; an entry that cannot be read
// ends the listing with its error.
std::expected<std::vector<fs::directory_entry>, std::error_code> list(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec);
    std::vector<fs::directory_entry> entries;
    // The whole folder is listed before a caller acts on it, so work done on the entries cannot
    // disturb the iteration.
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return std::unexpected(ec);
        entries.push_back(*it);
    }
    // A failed increment turns the iterator into the end one, so the loop stops before its own
    // check runs. Without this line a listing cut short would pass for a complete one.
    if (ec) return std::unexpected(ec);
    return entries;
}

std::string name_of(const fs::path& p) { return p.filename().string(); }

// A relative link target read from beside `from` is rebased so that it
// still names the same thing from its new place one folder deeper.
fs::path rebased_target(const fs::path& target, const fs::path& from) {
    // An absolute target means the same from anywhere. For a link /d/skills/a with target \"../x\"
    // the code below gives /d/x; the unchanged text read from /d/user/skills would mean /d/user/x.
    if (target.is_absolute()) return target;
    std::error_code ec;
    // Made absolute because data_dir may itself be relative, and a relative result would be read
    // from the link's new folder.
    const fs::path old_parent = fs::absolute(from.parent_path(), ec);
    if (ec) return target;
    fs::path rebased = (old_parent / target).lexically_normal();
    // A target ending in a slash leaves an empty last name: \"/d/x/\" becomes \"/d/x\". The root
    // \"/\" has an empty name too but no relative part, so it stays.
    if (rebased.filename().empty() && rebased.has_relative_path()) rebased = rebased.parent_path();
    return rebased;
}

// Looks at the entry itself, so a broken link counts as a link; a path that cannot be examined
// does not.
bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) && !ec;
}

void migrate_skills(const fs::path& data_dir) {
    const fs::path from = data_dir / "skills";
    const fs::path to = data_dir / "user" / "skills";
    if (!entry_exists(from)) return;
    auto entries = list(from);
    if (!entries) {
        migration_log().warn("failed to read old skills directory", {{"error", entries.error().message()}});
        return;
    }
    std::size_t count = 0;
    for (const auto& e : *entries) {
        const fs::path path = from / e.path().filename();
        const fs::path dest = to / e.path().filename();
        const std::string name = name_of(path);
        if (is_folder_or_link_to_one(path)) {
            // What is already in the new place wins. This protects the user's current copy and
            // lets an interrupted pass be repeated.
            if (entry_exists(dest)) continue;
            // A link to a folder is migrated as a link: copying through it
            // could copy a loop or the whole disk ("/").
            if (is_link(path)) {
                std::error_code ec;
                const fs::path target = fs::read_symlink(path, ec);
                // ec carries over from reading the link to creating the new one, so a failure of
                // either reaches the same warning.
                if (!ec) fs::create_directory_symlink(rebased_target(target, path), dest, ec);
                if (ec) {
                    migration_log().warn("failed to migrate skill directory", {{"src", path}, {"error", ec.message()}});
                } else {
                    ++count;
                }
                continue;
            }
            if (auto r = copy_dir_recursive(path, dest); !r) {
                migration_log().warn("failed to migrate skill directory",
                                     {{"src", path}, {"error", r.error().message()}});
            } else {
                ++count;
            }
        } else if (name.ends_with(".yaml") || name.ends_with(".yaml.disabled")) {
            if (entry_exists(dest)) continue;
            std::error_code ec;
            // copy_file does not make parent folders. The copy overwrites ec, so a folder that
            // could not be made shows up as the copy's own error.
            fs::create_directories(to, ec);
            fs::copy_file(path, dest, ec);
            if (ec) {
                migration_log().warn("failed to migrate skill file", {{"src", path}, {"error", ec.message()}});
            } else {
                ++count;
            }
        }
    }
    if (count > 0) migration_log().info("migrated skills to user/skills/", {{"count", count}});
}

void migrate_tools(const fs::path& data_dir) {
    const fs::path from = data_dir / "tools";
    const fs::path to = data_dir / "user" / "tools";
    if (!entry_exists(from)) return;
    auto entries = list(from);
    if (!entries) {
        migration_log().warn("failed to read old tools directory", {{"error", entries.error().message()}});
        return;
    }
    // Made first: a link handled before any folder copy needs it.
    std::error_code made;
    fs::create_directories(to, made);
    std::size_t count = 0;
    for (const auto& e : *entries) {
        const fs::path path = from / e.path().filename();
        const fs::path dest = to / e.path().filename();
        // Unlike skills, loose files are passed over here, and so are folders whose name starts
        // with a dot.
        if (!is_folder_or_link_to_one(path) || name_of(path).starts_with('.') || entry_exists(dest)) continue;
        std::error_code ec;
        if (is_link(path)) {
            const fs::path target = fs::read_symlink(path, ec);
            if (ec) {
                ++count;
                continue;
            }
            fs::create_directory_symlink(rebased_target(target, path), dest, ec);
            if (ec) {
                migration_log().warn("failed to migrate tool symlink", {{"src", path}, {"error", ec.message()}});
            } else {
                ++count;
            }
            continue;
        }
        if (auto r = copy_dir_recursive(path, dest); !r) {
            migration_log().warn("failed to migrate tool directory", {{"src", path}, {"error", r.error().message()}});
        } else {
            ++count;
        }
    }
    if (count > 0) migration_log().info("migrated tools to user/tools/", {{"count", count}});
}

}  // namespace

const core::Logger& migration_log() {
    static const core::Logger l("orvo_server::migration");
    return l;
}

// Markers are the user's alone, like everything else in the data folder.
std::expected<void, std::error_code> write_marker(const fs::path& path, std::string_view text) {
    // The temporary file sits beside the marker so that the rename stays within one file system.
    // For \".migrated-v2\" and process 42 its name is \"..migrated-v2.tmp-42\".
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
    std::error_code ec;
    // Clears what an earlier process with the same id may have left; a missing file is no error,
    // and ec is not read.
    fs::remove(temp, ec);
    // A value here means failure, the reverse of the std::expected results elsewhere: it holds the
    // error number.
    if (auto err = core::write_new_file(temp, text, 0600))
        return std::unexpected(std::error_code(*err, std::system_category()));
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved first because the removal below may change it.
        const std::error_code failed(errno, std::system_category());
        fs::remove(temp, ec);
        return std::unexpected(failed);
    }
    return {};
}

bool is_folder_or_link_to_one(const fs::path& path) {
    // Follows links. A missing path, a broken link or a link loop gives false through the error
    // code instead of an exception.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow a link, which is why a broken one still counts. An entry that
    // cannot be examined is reported as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

std::expected<void, std::error_code> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // An existing folder is no error here, but files and links already in it are: neither
    // copy_file nor create_symlink replaces an entry. The migrations therefore check that the
    // destination is free before calling.
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ec);
    auto entries = list(from);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& e : *entries) {
        const fs::path src = from / e.path().filename();
        const fs::path dest = to / e.path().filename();
        // The type is taken without following links, so a link to a folder reaches the link branch
        // and the recursion enters real folders only.
        const auto st = fs::symlink_status(src, ec);
        if (ec) return std::unexpected(ec);
        if (fs::is_symlink(st)) {
            const fs::path target = fs::read_symlink(src, ec);
            // The target text is kept as it is, unlike in rebased_target: the tree is copied
            // whole, so a relative link between two of its entries still fits.
            if (!ec) fs::create_symlink(target, dest, ec);
        } else if (fs::is_directory(st)) {
            if (auto r = copy_dir_recursive(src, dest); !r) return r;
        } else if (fs::is_regular_file(st)) {
            fs::copy_file(src, dest, ec);
        }
        // Pipes, sockets and devices are not copied: reading one could
        // block the start or never end.
        if (ec) return std::unexpected(ec);
    }
    return {};
}

void migrate_to_sealed_layout(const fs::path& data_dir) {
    if (entry_exists(data_dir / layout_marker)) return;
    // A folder without the old layout's folders (a new one) has nothing to
    // move: no lines, no marker.
    if (!entry_exists(data_dir / "skills") && !entry_exists(data_dir / "tools")) return;
    migration_log().info("running one-time migration to sealed .qapp directory layout");
    migrate_skills(data_dir);
    migrate_tools(data_dir);
    // Written even when single entries failed, so those are not tried again at the next start. If
    // the marker itself cannot be written, the pass runs again and skips the destinations that
    // exist.
    if (auto r = write_marker(data_dir / layout_marker, "migrated"); !r) {
        migration_log().warn("failed to write migration marker", {{"error", r.error().message()}});
    }
    migration_log().info("migration complete");
}

std::size_t extract_archives_in_dir(const fs::path& folder) {
    std::vector<fs::path> packages;
    // The packages are collected before the first is unpacked, so folders created by unpacking are
    // not searched in the same pass.
    find_qapp_files(folder, packages);
    std::size_t count = 0;
    for (const auto& p : packages) {
        if (auto r = extract_qapp(p); !r) {
            migration_log().warn("failed to extract .qapp archive", {{"path", p}, {"error", r.error().display()}});
        } else {
            ++count;
        }
    }
    return count;
}

void extract_package_archives(const fs::path& data_dir) {
    // This pass has its own marker and does not depend on whether the layout migration ran.
    if (entry_exists(data_dir / extraction_marker)) return;
    const fs::path installed = data_dir / "orvo";
    if (is_folder_or_link_to_one(installed)) {
        migration_log().info("extracting .qapp archives to sibling directories");
        std::size_t total = 0;
        for (const char* sub : {"skills", "workflows", "agents"}) {
            // A missing subfolder is skipped without a message, since an installation need not
            // have all three.
            if (is_folder_or_link_to_one(installed / sub)) total += extract_archives_in_dir(installed / sub);
        }
        if (total > 0) migration_log().info("extracted .qapp archives", {{"count", total}});
    }
    // Reached without an installed folder as well, so a new data folder gets this marker at once,
    // whereas the layout migration leaves none there.
    if (auto r = write_marker(data_dir / extraction_marker, "migrated"); !r) {
        migration_log().warn("failed to write extraction migration marker", {{"error", r.error().message()}});
    }
}

}  // namespace orvo::qapp
