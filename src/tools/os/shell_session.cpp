// The session actions over the background registry: list, poll, log,
// write, kill.
#include <fmt/format.h>

#include "core/utf8.h"
#include "tools/os/os_input.h"
#include "tools/os/shell_tool.h"

namespace orvo::tools::os {

namespace {

std::string shown(std::string_view command) {
    if (command.size() <= 50) return std::string(command);
    return std::string(command.substr(0, core::floor_char_boundary(command, 50))) + "...";
}

std::string code_text(const std::optional<int>& code) { return code ? std::to_string(*code) : "?"; }

ToolResult list_sessions(ShellTool& shell) {
    const auto running = shell.registry().list_running();
    const auto finished = shell.registry().list_finished();
    if (running.empty() && finished.empty()) return tool_result_ok("No active or recent sessions");
    std::string text;
    if (!running.empty()) {
        text += "**Running Sessions:**\n";
        for (const auto& s : running) text += fmt::format("- {} (PID {}): `{}`\n", s.id(), s.pid(), shown(s.command()));
    }
    if (!finished.empty()) {
        if (!text.empty()) text += "\n";
        text += "**Recent Finished Sessions:**\n";
        for (const auto& s : finished)
            text += fmt::format("- {} (exit {}): `{}`\n", s.id(), code_text(s.exit_code()), shown(s.command()));
    }
    return tool_result_ok(std::move(text));
}

std::string dropped_note(std::uint64_t bytes) {
    return fmt::format("[{} earlier bytes were dropped: a session keeps the last 1 MiB of each stream]\n", bytes);
}

ToolResult poll(ShellTool& shell, const std::string& id) {
    auto session = shell.registry().get(id);
    if (!session) return tool_result_error("Session not found: " + id);
    const bool exited = session->exited();
    std::string text = fmt::format("Session: {} (PID {})\n", session->id(), session->pid());
    text += exited ? fmt::format("Status: Exited (code {})\n", code_text(session->exit_code())) : "Status: Running\n";
    const NewOutput fresh = session->take_new_output();
    if (fresh.stdout_bytes.empty() && fresh.stderr_bytes.empty()) {
        text += "\n(no new output)";
        return tool_result_ok(std::move(text));
    }
    text += "\nNew output:\n";
    if (fresh.stdout_dropped > 0) text += dropped_note(fresh.stdout_dropped);
    text += core::to_utf8_lossy(fresh.stdout_bytes);
    if (!fresh.stdout_bytes.empty() && !fresh.stderr_bytes.empty()) text += "\nSTDERR:\n";
    if (fresh.stderr_dropped > 0) text += dropped_note(fresh.stderr_dropped);
    text += core::to_utf8_lossy(fresh.stderr_bytes);
    return tool_result_ok(std::move(text));
}

ToolResult log_of(ShellTool& shell, const std::string& id) {
    auto session = shell.registry().get(id);
    if (!session) return tool_result_error("Session not found: " + id);
    std::string output = session->output();
    if (output.empty()) return tool_result_ok("(no output)");
    if (auto dropped = session->output_dropped(); dropped > 0) output = dropped_note(dropped) + output;
    return tool_result_ok(std::move(output));
}

}  // namespace

ToolResult handle_shell_session(ShellTool& shell, const ShellInput& in, const core::CancellationToken& cancel) {
    const std::string& a = in.action;
    if (a == "list") return list_sessions(shell);
    if (a != "poll" && a != "log" && a != "write" && a != "kill")
        return tool_result_error(
            fmt::format("Unknown action for session: {} (valid: list, poll, log, write, kill)", a));
    if (in.session_id.empty()) return tool_result_error("Error: session_id is required");
    if (a == "poll") return poll(shell, in.session_id);
    if (a == "log") return log_of(shell, in.session_id);
    if (a == "write") {
        auto r = shell.registry().write_stdin(in.session_id, in.data, &cancel);
        if (!r) return tool_result_error("Error writing to session: " + r.error().message());
        return tool_result_ok(fmt::format("Wrote {} bytes to session {}", in.data.size(), in.session_id));
    }
    auto r = shell.registry().kill(in.session_id);
    if (!r) return tool_result_error("Error killing session: " + r.error().message());
    return tool_result_ok("Killed session " + in.session_id);
}

}  // namespace orvo::tools::os
