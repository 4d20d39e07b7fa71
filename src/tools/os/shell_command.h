#pragma once
// The one way the shell resource builds a child: "bash" "-c" and the
// command text (with its git commands guarded, see git_guard.h), in a
// working directory, with our environment less the blocked variables, then
// the extra pairs (plugin variables), then (in the foreground only) the
// plugin PATH.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::tools::os {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

enum class ShellMode { Foreground, Background };

struct ShellCommand {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path cwd;  // empty: ours
    std::map<std::string, std::string> env;
    ShellMode mode = ShellMode::Foreground;
};

// Starts nothing and never fails. `plugin_path`, when given, is the PATH of
// foreground children (the plugins' folders in front of ours).
ShellCommand build_shell_command(std::string_view command, const std::optional<std::string>& cwd,
                                 const EnvPairs& extra_env, ShellMode mode,
                                 const std::optional<std::string>& plugin_path = std::nullopt);

}  // namespace orvo::tools::os
