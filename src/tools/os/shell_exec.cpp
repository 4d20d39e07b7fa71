// The exec action: pre-checks, a foreground run under a time-out with its
// output shaped for the model, or a background start.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/data_dir.h"
#include "core/env.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "tools/error_hints.h"
#include "tools/os/file_resource.h"
#include "tools/os/os_input.h"
#include "tools/os/shell_tool.h"
#include "tools/os/shell_words.h"

namespace orvo::tools::os {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConverterRefusal =
    "Host document converters are not available on user machines. Convert documents with the built-in engine "
    "instead: write the document as Markdown, then os(resource: \"file\", action: \"convert\", path: "
    "\"/path/doc.md\", to: \"pdf\"). It typesets identically on every platform and the PDF appears in the Work panel "
    "automatically.";

constexpr std::string_view kPrivilegeRefusal =
    "Privilege escalation (sudo/doas/su) is not available — Orvo runs unattended and cannot enter passwords or hold "
    "admin rights. Do not retry with sudo. Instead: use a user-writable location, or tell the user this operation "
    "requires administrator privileges and they need to perform it themselves.";

bool calls_converter(std::string_view command) {
    const std::string_view trimmed = core::trim_unicode(command);
    const std::string_view start =
        trimmed.empty() ? trimmed : command.substr(static_cast<std::size_t>(trimmed.data() - command.data()));
    for (std::string_view name : {"wkhtmltopdf", "weasyprint", "pandoc", "wkhtmltoimage"}) {
        if (start.size() > name.size() && start.starts_with(name) &&
            (start[name.size()] == ' ' || start[name.size()] == '\t'))
            return true;
    }
    return false;
}

bool escalates(std::string_view command) {
    std::string copy(command);
    for (char& c : copy) {
        if (c == '\n' || c == '\r' || c == '&' || c == '(' || c == ')' || c == ';' || c == '|' || c == '`') c = ' ';
    }
    for (auto word : core::split_unicode_whitespace(copy)) {
        if (word == "sudo" || word == "su" || word == "doas") return true;
    }
    return false;
}

// The first word of the last "|" piece.
std::string program_name(std::string_view command) {
    const auto bar = command.rfind('|');
    const std::string_view piece =
        core::trim_unicode(bar == std::string_view::npos ? command : command.substr(bar + 1));
    const auto words = core::split_unicode_whitespace(piece);
    return words.empty() ? std::string() : std::string(words.front());
}

std::string shown_command(std::string_view command, std::size_t limit) {
    if (command.size() <= limit) return std::string(command);
    return std::string(command.substr(0, core::floor_char_boundary(command, limit))) + "...";
}

std::vector<std::string> similar_commands(std::string_view name) {
    const std::string lower = core::lowercase_unicode(name);
    struct Found {
        int score;
        std::string name;
    };
    std::vector<Found> found;
    const std::string path = core::env::get_or("PATH", "");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        start = end + 1;
        std::error_code ec;
        fs::directory_iterator it(dir.empty() ? "." : dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string entry = it->path().filename().string();
            if (entry == "." || entry == ".." || !core::is_valid_utf8(entry)) continue;
            const std::string e = core::lowercase_unicode(entry);
            if (e == lower) continue;
            int score = 0;
            if (e.starts_with(lower) || lower.starts_with(e))
                score = 1;
            else if (e.find(lower) != std::string::npos || lower.find(e) != std::string::npos)
                score = 2;
            else {
                const std::size_t d = edit_distance(e, lower);
                if (d > 2) continue;
                score = static_cast<int>(d) + 3;
            }
            if (std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.name == entry; })) continue;
            found.push_back({score, entry});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.score < b.score; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < found.size() && i < 5; ++i) out.push_back(found[i].name);
    return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += sep;
        out += s;
    }
    return out;
}

// bash itself could not start (the only start failure of "bash -c").
ToolResult start_failure(const std::error_code& error) {
    const std::string text = error.message();
    if (text.find("No such file or directory") != std::string::npos || text.find("not found") != std::string::npos) {
        std::string out = "Command not found: bash";
        if (auto similar = similar_commands("bash"); !similar.empty())
            out += ". Similar commands available: " + join(similar, ", ");
        out += ". Do NOT attempt to install software without asking the user first.";
        return tool_result_error(out);
    }
    if (text.find("Permission denied") != std::string::npos)
        return tool_result_error(permission_denied_hint("bash", "execute"));
    return tool_result_error("Command failed to start: bash: " + text);
}

std::optional<std::string> quiet_exit_note(std::string_view program) {
    if (program == "[" || program == "test") return "Condition is false.";
    if (program == "grep" || program == "rg" || program == "egrep" || program == "fgrep")
        return "No matches found. This is not an error — the pattern does not appear in the searched files. Do not "
               "retry the same search.";
    if (program == "find" || program == "fd") return "Some directories were inaccessible.";
    if (program == "diff" || program == "colordiff") return "Files differ.";
    return std::nullopt;
}

bool is_quiet_program(std::string_view program) { return quiet_exit_note(program).has_value(); }

std::optional<std::string> failure_hint(std::string_view output, const std::string& program) {
    const std::string lower = core::lowercase_unicode(output);
    if (lower.find("command not found") != std::string::npos || lower.find("not recognized as") != std::string::npos ||
        (!program.empty() && lower.find(program + ": not found") != std::string::npos)) {
        return fmt::format(
            "The command '{}' is not available on this system. Tell the user it isn't installed — do not substitute "
            "another command or install it without asking.",
            program);
    }
    for (std::string_view needle : {"no such file", "unable to open", "cannot open", "does not exist"}) {
        if (lower.find(needle) != std::string::npos)
            return "An input the command needs was not found. Verify the exact path or ask the user for it — do not "
                   "search the filesystem for a substitute.";
    }
    return std::nullopt;
}

void append_line(std::string& text, std::string_view line) {
    if (!text.empty()) text += '\n';
    text += line;
}

std::optional<std::string> produced_document(std::string_view command, const std::string& cwd,
                                             std::chrono::system_clock::time_point started) {
    auto words = split_shell_words(command);
    if (!words) return std::nullopt;
    for (auto it = words->rbegin(); it != words->rend(); ++it) {
        if (!is_document_extension(*it)) continue;
        std::string path = *it;
        if (!cwd.empty() && !path.starts_with("/")) path = (fs::path(cwd) / path).string();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        const auto mtime =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (mtime + std::chrono::seconds(1) < started) continue;
        return core::to_utf8_lossy(path);
    }
    return std::nullopt;
}

ToolResult run_foreground(ShellTool& shell, const ShellInput& in, const core::CancellationToken& cancel) {
    const std::int64_t seconds = in.timeout > 0 ? in.timeout : kDefaultShellTimeoutSeconds;
    if (!in.cwd.empty()) {
        struct stat st {};
        if (::stat(in.cwd.c_str(), &st) != 0) return tool_result_error(path_not_found_hint(in.cwd));
        if (!S_ISDIR(st.st_mode))
            return tool_result_error(
                fmt::format("Not a directory: {}. The cwd parameter must be a directory path.", in.cwd));
    }
    const PluginEnvironment plugins = shell.plugin_environment();
    const ShellCommand sc =
        build_shell_command(in.command, in.cwd.empty() ? std::nullopt : std::optional<std::string>(in.cwd),
                            plugins.bin_vars, ShellMode::Foreground, plugins.path);
    core::ProcessOptions opts;
    opts.program = sc.program;
    opts.args = sc.args;
    opts.env = sc.env;
    opts.cwd = sc.cwd;
    opts.max_output_bytes = kForegroundCaptureBytes;
    // Seconds beyond what a clock can hold wait for ever in practice.
    const std::int64_t capped = std::min<std::int64_t>(seconds, std::int64_t{1} << 40);
    opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(capped));
    opts.cancel = cancel;
    const auto started = std::chrono::system_clock::now();
    auto result = core::run_process(opts);
    if (!result) return start_failure(result.error());
    if (result->timed_out) {
        return tool_result_error(fmt::format(
            "Command timed out after {}s: `{}`\nThe command did not complete within the timeout. Try a shorter "
            "operation, a more specific path, or increase the timeout parameter.",
            seconds, shown_command(in.command, 80)));
    }
    if (result->cancelled) return tool_result_error("Command cancelled: the run was stopped");

    std::string text = core::to_utf8_lossy(result->stdout_text);
    if (result->stdout_truncated)
        append_line(text, fmt::format("[standard output past {} MiB was not kept]", kForegroundCaptureBytes >> 20));
    if (!result->stderr_text.empty() || result->stderr_truncated) {
        if (!text.empty()) text += '\n';
        text += "STDERR:\n";
        text += core::to_utf8_lossy(result->stderr_text);
        if (result->stderr_truncated)
            append_line(text, fmt::format("[standard error past {} MiB was not kept]", kForegroundCaptureBytes >> 20));
    }
    const int code = result->exit_code ? *result->exit_code : -1;
    if (code != 0) {
        const std::string program = program_name(in.command);
        bool quiet = false;
        if (is_quiet_program(program)) {
            if (code == 1) {
                append_line(text, *quiet_exit_note(program));
                quiet = true;
            }
        } else if (auto hint = failure_hint(text, program)) {
            append_line(text, *hint);
        }
        if (!quiet) return tool_result_error(fmt::format("Command exited with code {}\n{}", code, text));
    }
    if (text.empty()) text = "(no output)";
    ToolResult out = tool_result_ok(cut_and_save_output(std::move(text)));
    out.image_url = produced_document(in.command, in.cwd, started);
    return out;
}

ToolResult start_background(ShellTool& shell, const ShellInput& in) {
    const PluginEnvironment plugins = shell.plugin_environment();
    auto started = shell.registry().spawn_background(
        in.command, in.cwd.empty() ? std::nullopt : std::optional<std::string>(in.cwd), plugins.bin_vars);
    if (!started) return tool_result_error("Failed to start background process: " + started.error().message());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto session = shell.registry().get(started->id);
    if (!session) return tool_result_ok("Background session started: " + started->id);
    std::string text = fmt::format("Background session started: **{}** (PID {})\n\nCommand: `{}`\n", session->id(),
                                   session->pid(), in.command);
    if (session->exited()) {
        const auto code = session->exit_code();
        text += fmt::format("\nProcess completed with exit code {}\n", code ? std::to_string(*code) : "?");
        if (auto output = session->output(); !output.empty()) text += "Output:\n" + output;
    } else {
        text += "\nProcess running in background. Use shell tool with session resource to manage.\n";
    }
    return tool_result_ok(std::move(text));
}

}  // namespace

std::optional<fs::path> shell_output_dir() {
    auto data = config::resolve_data_dir();
    if (!data) return std::nullopt;
    const fs::path dir = *data / "shell_output";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::nullopt;
    // Ours alone: a link or someone else's folder is not used.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    ::chmod(dir.c_str(), 0700);
    return dir;
}

std::optional<fs::path> save_shell_output(const fs::path& dir, std::string_view text, std::chrono::hours max_age) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const auto name = it->path().filename().string();
        if (!name.starts_with("cmd_") || !name.ends_with(".txt")) continue;
        const auto written = it->last_write_time(e2);
        if (!e2 && now - written > max_age) fs::remove(it->path(), e2);
    }
    const fs::path file = dir / ("cmd_" + core::new_uuid_v4() + ".txt");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    bool ok = true;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        fs::remove(file, ec);
        return std::nullopt;
    }
    return file;
}

std::string cut_and_save_output(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    const std::size_t full = text.size();
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (text.back() != '\n') ++lines;
    std::optional<fs::path> saved;
    if (auto dir = shell_output_dir()) saved = save_shell_output(*dir, text);
    text.resize(core::floor_char_boundary(text, limit));
    if (saved) {
        const std::string path = core::to_utf8_lossy(saved->string());
        text += fmt::format(
            "\n\n--- Full output ({} chars, {} lines) saved to: {}\nRead sections with: os(resource: \"file\", "
            "action: \"read\", path: \"{}\", offset: N, limit: M)",
            full, lines, path, path);
    } else {
        text += fmt::format(
            "\n... [output truncated — showing first {} of {} chars, {}KB removed. Use grep to search for specific "
            "content, or pipe through head/tail.]",
            limit, full, (full - limit) / 1024);
    }
    return text;
}

ToolResult run_bash_command(ShellTool& shell, const ShellInput& in, const core::CancellationToken& cancel) {
    if (in.command.empty())
        return tool_result_error(
            missing_param_error("exec", "command", "shell(action: \"exec\", command: \"ls -la\")"));
    if (calls_converter(in.command)) return tool_result_error(std::string(kConverterRefusal));
    if (escalates(in.command)) return tool_result_error(std::string(kPrivilegeRefusal));
    if (in.background) return start_background(shell, in);
    return run_foreground(shell, in, cancel);
}

}  // namespace orvo::tools::os
