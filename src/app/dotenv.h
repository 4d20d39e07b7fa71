#pragma once
// The `.env` file of the working directory or its nearest parent: KEY=VALUE
// lines, # comments, single or double quotes, $VAR and ${VAR} references.
// Variables already in the environment keep their values. Call while the
// process has a single thread.
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvo::app {

// The first regular `.env` from `start` upwards that the current user (or
// root) owns and that neither group nor others may write; a file planted by
// someone else in a shared parent folder is passed over.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Sets the file's variables; stops at the first malformed line, keeping
// those set before it. A missing or unreadable file is ignored.
void load_dotenv_file(const std::filesystem::path& file);

// find_dotenv from the working directory, then load_dotenv_file.
void load_dotenv();

}  // namespace orvo::app
