#pragma once
// The `execute` tool: runs a script (Python, TypeScript, JavaScript) or the
// packaged executable of an installed skill, in a private temporary folder,
// inside the process sandbox. Without the sandbox a call is refused unless
// ORVO_ALLOW_UNSANDBOXED_SCRIPTS is "true".
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/execute/skill_reader.h"
#include "tools/tool.h"

namespace orvo::sandbox {
class SandboxManager;
}

namespace orvo::tools {

struct ToolContext;

inline constexpr std::uint64_t kDefaultExecuteTimeoutSecs = 30;
inline constexpr std::size_t kExecuteCaptureBytes = 4u << 20;

// The package indexes a skill with "network" may reach besides its own
// domains.
std::span<const std::string_view> package_registry_hosts();

// ".py" python, ".ts" typescript, ".js" javascript; none otherwise.
std::optional<std::string> detect_script_language(std::string_view script);

struct ScriptRuntime {
    enum class Kind { Uv, Bun, System, Binary } kind = Kind::System;
    std::string path;  // empty for Binary
};

// <data dir>/runtimes/uv or bun when that folder is ours (0700) and the
// file a regular executable; else python3, python or node on PATH.
std::optional<ScriptRuntime> detect_runtime(std::string_view language);

// Whether a skill may set a secret named `key`: [A-Z_][A-Z0-9_]*, not PATH
// and none of the names a child never inherits.
bool is_allowed_secret_key(std::string_view key);

// The call: reads the input, finds the skill, runs it; every outcome is a
// result.
ToolResult execute_skill(const SkillReader& skills, const std::shared_ptr<sandbox::SandboxManager>& sandbox,
                         const ToolContext& ctx, const nlohmann::json& input);

std::shared_ptr<Tool> make_execute_tool(std::shared_ptr<const SkillReader> skills,
                                        std::shared_ptr<sandbox::SandboxManager> sandbox);

}  // namespace orvo::tools
