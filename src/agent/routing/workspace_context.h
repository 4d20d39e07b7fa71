#pragma once
// The workspace context file: standing instructions a user leaves for the
// agent in ".orvo.md" (or "ORVO.md") of a project folder, screened for
// prompt injection and placed in the system prompt.
//
// The search starts at the working folder, and only when that lies inside
// the user's home folder; it goes upward, the nearer folder first and in
// each folder ".orvo.md" before "ORVO.md", and stops after the folder that
// holds a ".git" entry or after the home folder. A candidate is used only
// when it is a regular file owned by the user and not writable by group or
// others; at most 64 KiB of it is read, cut at a character boundary, with a
// line saying so.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvo::agent::routing {

inline constexpr std::size_t workspace_context_limit = 64 * 1024;
// The line after a file cut at the limit.
inline constexpr std::string_view workspace_context_cut_note =
    "[Workspace context truncated: the file is larger than 64 KiB]";

// From `working_folder` (empty: the process's working folder) and $HOME.
std::optional<std::string> load_workspace_context(const std::filesystem::path& working_folder = {});
// From `start` upward within `home`; none when `start` is not inside it.
std::optional<std::string> load_workspace_context_from(const std::filesystem::path& start,
                                                       const std::filesystem::path& home);

}  // namespace orvo::agent::routing
