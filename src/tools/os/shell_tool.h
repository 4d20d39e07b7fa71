#pragma once
// The os tool's shell side: commands run through bash in the foreground
// (under a time-out, output cut to 50,000 bytes with the full text saved) or
// as background sessions, the session actions, and the process actions
// (list, kill, info), behind one router.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "tools/os/process_registry.h"
#include "tools/os/shell_words.h"
#include "tools/tool.h"

namespace orvo::tools::os {

struct ShellInput;

// What the installed plugins add to a child's environment: their `_BIN`
// variables, and the PATH with their folders in front (foreground only).
struct PluginEnvironment {
    EnvPairs bin_vars;
    std::optional<std::string> path;
};

inline constexpr std::int64_t kDefaultShellTimeoutSeconds = 120;
inline constexpr std::size_t kShellOutputLimit = 50'000;
inline constexpr std::size_t kForegroundCaptureBytes = 8u << 20;

// The shell side's state: one registry of background sessions, and the
// plugin environment when the os tool was given one.
class ShellTool {
public:
    ShellTool() = default;
    explicit ShellTool(std::function<PluginEnvironment()> plugins) : plugins_(std::move(plugins)) {}

    ProcessRegistry& registry() { return registry_; }
    PluginEnvironment plugin_environment() const { return plugins_ ? plugins_() : PluginEnvironment{}; }

private:
    std::function<PluginEnvironment()> plugins_;
    ProcessRegistry registry_;
};

// The router: reads the ShellInput ("invalid input: {}"), picks bash, the
// session actions or the process actions (a resource of "shell" is inferred
// like an empty one) and answers with their result.
ToolResult execute_shell(ShellTool& shell, const nlohmann::json& input, const core::CancellationToken& cancel);

// The exec action: a foreground run or a background start.
ToolResult run_bash_command(ShellTool& shell, const ShellInput& in, const core::CancellationToken& cancel);

// The session actions: list, poll, log, write, kill.
ToolResult handle_shell_session(ShellTool& shell, const ShellInput& in, const core::CancellationToken& cancel);

// The process actions: list, kill, info.
ToolResult handle_process_action(const ShellInput& in);

// Where oversize outputs are saved: <data dir>/shell_output (made 0700);
// none without a data directory.
std::optional<std::filesystem::path> shell_output_dir();

// Saves `text` as a new 0600 file cmd_<uuid>.txt in `dir` after removing
// files there older than `max_age`; the file's path, or none on failure.
std::optional<std::filesystem::path> save_shell_output(const std::filesystem::path& dir, std::string_view text,
                                                       std::chrono::hours max_age = std::chrono::hours(24 * 7));

// A success text cut to `limit` bytes at a character boundary, with the
// notice of where the full text went (or that saving failed).
std::string cut_and_save_output(std::string text, std::size_t limit = kShellOutputLimit);

}  // namespace orvo::tools::os
