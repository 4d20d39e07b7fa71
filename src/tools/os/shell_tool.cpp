// The shell router and the process actions.
#include "tools/os/shell_tool.h"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "tools/os/os_input.h"

namespace orvo::tools::os {

namespace {

constexpr std::chrono::seconds kProcessToolTimeout{30};

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::expected<core::ProcessResult, std::error_code> run_tool(const char* program, std::vector<std::string> args) {
    core::ProcessOptions opts;
    opts.program = program;
    opts.args = std::move(args);
    opts.timeout = kProcessToolTimeout;
    return core::run_process(opts);
}

ToolResult list_processes(const ShellInput& in) {
    auto r = run_tool("ps", {"aux"});
    if (!r) return tool_result_error("Error listing processes: " + r.error().message());
    const std::string text = core::to_utf8_lossy(r->stdout_text);
    const auto lines = lines_of(text);
    std::string out;
    if (!lines.empty()) {
        out += lines.front();
        out += '\n';
    }
    const std::string filter = core::lowercase_unicode(in.filter);
    std::size_t count = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        if (!filter.empty() && core::lowercase_unicode(lines[i]).find(filter) == std::string::npos) continue;
        out += lines[i];
        out += '\n';
        if (++count == 50) {
            out += "\n... (showing first 50 matching processes)";
            break;
        }
    }
    if (count == 0 && !in.filter.empty()) return tool_result_ok("No processes found matching: " + in.filter);
    return tool_result_ok(std::move(out));
}

// The program itself and the init process are never signalled from here.
std::optional<std::string> protected_pid(std::int64_t pid) {
    if (pid == 1) return "the system's init process";
    if (pid == static_cast<std::int64_t>(::getpid())) return "Orvo itself";
    return std::nullopt;
}

ToolResult kill_process(const ShellInput& in) {
    if (in.pid <= 0) return tool_result_error("Error: pid is required for kill action");
    const auto pid = static_cast<std::uint32_t>(in.pid);
    if (auto who = protected_pid(pid))
        return tool_result_error(fmt::format("Error: process {} cannot be signalled: it is {}", pid, *who));
    std::string name = in.signal.empty() ? std::string("TERM") : in.signal;
    while (name.starts_with("SIG")) name.erase(0, 3);
    auto r = run_tool("kill", {"-" + name, std::to_string(pid)});
    if (!r) return tool_result_error("Error: " + r.error().message());
    if (r->exit_code && *r->exit_code == 0) return tool_result_ok(fmt::format("Sent SIG{} to process {}", name, pid));
    return tool_result_error(
        fmt::format("Error killing process {}: {}", pid, core::trim_unicode(core::to_utf8_lossy(r->stderr_text))));
}

ToolResult process_info(const ShellInput& in) {
    if (in.pid <= 0) return tool_result_error("Error: pid is required for info action");
    const auto pid = static_cast<std::uint32_t>(in.pid);
    auto r = run_tool("ps", {"-p", std::to_string(pid), "-o", "pid,ppid,user,%cpu,%mem,state,start,time,command"});
    if (!r || !r->exit_code || *r->exit_code != 0) return tool_result_error(fmt::format("Process {} not found", pid));
    return tool_result_ok(fmt::format("Process Information (PID: {})\n{}", pid, core::to_utf8_lossy(r->stdout_text)));
}

// The sub-resource of a call whose resource is "shell" or empty.
std::string infer_resource(const ShellInput& in) {
    const std::string& a = in.action;
    if (a == "exec") return "bash";
    if (a == "poll" || a == "log" || a == "write") return "session";
    if ((a == "kill" || a == "info") && in.pid > 0) return "process";
    if (a == "kill" && !in.session_id.empty()) return "session";
    // Without a process id, kill and info still belong to the process
    // actions, which name the missing pid.
    if (a == "kill" || a == "info") return "process";
    if (a == "list") return "session";
    if (a.empty()) {
        if (in.pid > 0) return "process";
        if (!in.session_id.empty()) return "session";
        if (!in.command.empty()) return "bash";
    }
    return {};
}

}  // namespace

ToolResult handle_process_action(const ShellInput& in) {
    if (in.action == "list") return list_processes(in);
    if (in.action == "kill") return kill_process(in);
    if (in.action == "info") return process_info(in);
    return tool_result_error(fmt::format("Unknown action for process: {} (valid: list, kill, info)", in.action));
}

ToolResult execute_shell(ShellTool& shell, const nlohmann::json& input, const core::CancellationToken& cancel) {
    auto read = read_shell_input(input);
    if (!read) return tool_result_error("invalid input: " + read.error().message());
    ShellInput in = std::move(*read);
    if (in.resource.empty() || in.resource == "shell") {
        const std::string inferred = infer_resource(in);
        if (inferred.empty()) {
            if (in.resource == "shell")
                return tool_result_error(fmt::format(
                    "Unknown action for shell: {} (valid: exec, list, poll, log, write, kill, info)", in.action));
            return tool_result_error("Unknown resource:  (valid: bash, process, session)");
        }
        in.resource = inferred;
    }
    if (in.resource == "bash") {
        // Only "exec" (or no action at all) runs the command.
        if (!in.action.empty() && in.action != "exec")
            return tool_result_error(fmt::format(
                "Unknown action for shell: {} (valid: exec, list, poll, log, write, kill, info)", in.action));
        return run_bash_command(shell, in, cancel);
    }
    if (in.resource == "process") return handle_process_action(in);
    if (in.resource == "session") return handle_shell_session(shell, in, cancel);
    return tool_result_error(fmt::format("Unknown resource: {} (valid: bash, process, session)", in.resource));
}

}  // namespace orvo::tools::os
