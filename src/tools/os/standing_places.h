#pragma once
// Where a run that does not speak for the owner (a channel's or an app's,
// or one that outside data started) may write files, and the one list of
// places it never may: the program's own instructions (HEARTBEAT.md,
// installed agents with their soul and rules, skills, plugins, settings,
// a folder's workspace context file .orvo.md or ORVO.md)
// and the places from which something starts later by itself (login
// autostart, systemd user units, every shell's start files, the folders on
// the PATH, git hooks and configuration, cron, desktop entries). A file
// written there would run, or steer a run, with the owner's rights.
//
// Every check looks at the path as a tool takes it ("~" expanded, relative
// to the working folder) and at its linked form (tools/os/path_checks.h),
// so a link cannot lead around it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools::os {

// Why `path` is one of the standing places above ("login autostart
// entries", ...); nothing when it is none of them.
std::optional<std::string> standing_place_reason(std::string_view path);

// The work folder of one conversation: <data dir>/files/conversations/ and
// a name made of the session key's plain characters and a digest of the
// whole key (so two keys never share a folder). Nothing for an empty key
// or when the data directory cannot be determined. Creates nothing.
std::optional<std::filesystem::path> conversation_work_folder(std::string_view session_key);

// Whether `path` (as a tool takes it) is `folder` or lies inside it, by its
// absolute form and by its linked form both.
bool path_inside_folder(std::string_view path, const std::filesystem::path& folder);

}  // namespace orvo::tools::os
