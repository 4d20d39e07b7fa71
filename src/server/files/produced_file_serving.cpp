/*
 * Opens a file registered by a tool call and builds the header that tells the browser to show or
 * to save it. The id is looked up in the registry, the file is opened, and only then is its
 * identity compared, on the open descriptor, so the file that was checked is the one that gets
 * served.
 */
#include "server/files/produced_file_serving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "net/http_types.h"
#include "tools/os/produced_files.h"

namespace orvo::server {

namespace {

using types::CoreError;

// The result includes the dot. A name like ".pdf", whose only dot comes first, has no extension.
std::string_view extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

}  // namespace

// The comparison is case-sensitive: "plan.pdf" is shown in place, "plan.PDF" is offered as a
// download.
bool produced_file_shown_in_place(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kInline{".pdf", ".png", ".jpg", ".jpeg", ".gif", ".webp"};
    const auto ext = extension_of(name);
    for (auto e : kInline) {
        if (e == ext) return true;
    }
    return false;
}

std::expected<ProducedFileOpen, CoreError> open_produced_file(const tools::os::ProducedFiles& files,
                                                              std::string_view id) {
    auto entry = files.find(id);
    if (!entry) return std::unexpected(CoreError::not_found());
    // A link as the last component fails with ELOOP and is reported as not found. O_NONBLOCK keeps
    // the open from hanging if a FIFO now stands at that path.
    const int fd = ::open(entry->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::unexpected(CoreError::not_found());
        return std::unexpected(CoreError::io_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may change errno.
        const int e = errno;
        ::close(fd);
        return std::unexpected(CoreError::io_errno(e));
    }
    // Another file at that place now (a rewrite, a link put there): not the one registered.
    if (!S_ISREG(st.st_mode) || st.st_dev != entry->device || st.st_ino != entry->inode) {
        ::close(fd);
        return std::unexpected(CoreError::not_found());
    }
    return ProducedFileOpen{ServedFile(fd, static_cast<std::uint64_t>(st.st_size), entry->path), entry->name};
}

std::string produced_file_disposition(std::string_view name) {
    std::string fallback;
    // Works on bytes, so "é" in UTF-8 becomes two underscores and "né.pdf" falls back to
    // "n__.pdf"; the filename* parameter carries the real name. Replacing quotes and backslashes
    // keeps the quoted string intact.
    for (unsigned char c : name)
        fallback.push_back(c < 0x20 || c >= 0x7f || c == '"' || c == '\\' ? '_' : static_cast<char>(c));
    return std::string(produced_file_shown_in_place(name) ? "inline" : "attachment") + "; filename=\"" + fallback +
           "\"; filename*=UTF-8''" + net::percent_encode(name);
}

}  // namespace orvo::server
