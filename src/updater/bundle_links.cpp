#include "updater/bundle_links.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>

namespace orvo::updater {

namespace {

// Whether `target`, read from the folder of `name`, stays beneath the root.
bool stays_inside(std::string_view name, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::filesystem::path p = std::filesystem::path(std::string(name)).parent_path() / std::string(target);
    int depth = 0;
    for (const auto& part : p) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> link_out_of_bundle(std::string_view tarball) {
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_tar(a);
    std::optional<std::string> found;
    if (archive_read_open_memory(a, tarball.data(), tarball.size()) == ARCHIVE_OK) {
        archive_entry* e = nullptr;
        while (!found && archive_read_next_header(a, &e) == ARCHIVE_OK) {
            const char* name = archive_entry_pathname(e);
            const char* sym = archive_entry_symlink(e);
            const char* hard = archive_entry_hardlink(e);
            if (!sym && !hard) continue;
            // A hard link names its target from the archive's root, a
            // symbolic one from its own folder.
            const bool inside = hard ? stays_inside("", hard) : stays_inside(name ? name : "", sym);
            if (!inside) found = std::string(name ? name : "") + " -> " + (hard ? hard : sym);
        }
    }
    archive_read_free(a);
    return found;
}

}  // namespace orvo::updater
