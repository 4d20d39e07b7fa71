#pragma once
// The files a tool call wrote for the user, registered so that the
// interface can fetch one by an opaque id, never by a path it names. An
// entry pins the file it was made for (its device and inode as written): a
// path that later leads to another file is not served under that id.
// Entries live in memory, at most `capacity` of them (the oldest goes
// first); the ids end with the process.
//
//   auto id = ProducedFiles::process().add({folder / name, name, st.st_dev, st.st_ino});
//   ...
//   if (auto file = ProducedFiles::process().find(id)) ...;  // open file->path, check the inode
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded_map.h"

namespace orvo::tools::os {

struct ProducedFile {
    std::filesystem::path path;  // where the tool wrote it, links resolved
    std::string name;            // its file name, as the answer names it
    dev_t device = 0;
    ino_t inode = 0;
};

class ProducedFiles {
public:
    explicit ProducedFiles(std::size_t capacity = 4096);

    // The registry the program's tools write to and the file route reads.
    static ProducedFiles& process();

    // A new random id (32 lower-case hex digits) for the file.
    std::string add(ProducedFile file);
    // The file registered under `id`; none for an id never given out (or dropped).
    std::optional<ProducedFile> find(std::string_view id) const;

private:
    mutable std::mutex mu_;
    core::BoundedMap<std::string, ProducedFile> entries_;
};

// Whether `id` has the form add() gives out.
bool is_produced_file_id(std::string_view id);

}  // namespace orvo::tools::os
