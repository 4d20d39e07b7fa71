#include "config/cli_tools.h"

#include <pwd.h>
#include <unistd.h>
#include <map>
#include <thread>
#include <vector>

#include "core/env.h"
#include "core/process.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::config {
namespace fs = std::filesystem;

namespace {

std::string decoded_trimmed(std::string_view out) {
    std::string text = core::to_utf8_lossy(out);
    return std::string(core::trim_unicode(text));
}

// A search of `path`: "~" as a folder's first component is HOME.
std::optional<fs::path> find_in(std::string_view path, std::string_view command) {
    auto home = core::env::get("HOME");
    bool have_home = home && !home->empty();
    std::string_view rest = path;
    while (true) {
        std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (have_home && (dir == "~" || dir.starts_with("~/"))) dir = *home + dir.substr(1);
        // An empty folder would mean the working folder: never searched, so
        // a program dropped into whatever folder we run in is not picked up.
        if (!dir.empty()) {
            if (auto found = core::find_executable(command, dir)) return found;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// The probe's PATH search. While the login shell's PATH is still coming,
// the part known now is searched first: what it finds is what the whole
// PATH finds (the shell only adds folders at the end). Only a miss waits
// for the whole PATH, unless `may_wait` is false.
std::optional<fs::path> find_on_path(std::string_view command, bool may_wait = true) {
    const bool was_pending = core::env::pending("PATH");
    if (auto known = core::env::get_known("PATH")) {
        if (auto found = find_in(*known, command)) return found;
    }
    if (!was_pending || !may_wait) return std::nullopt;
    auto path = core::env::get("PATH");
    if (!path) return std::nullopt;
    return find_in(*path, command);
}

DetectedCliTools installed_only(bool may_wait) {
    DetectedCliTools tools;
    tools.claude.installed = find_on_path("claude", may_wait).has_value();
    tools.codex.installed = find_on_path("codex", may_wait).has_value();
    tools.gemini.installed = find_on_path("gemini", may_wait).has_value();
    return tools;
}

}  // namespace

const CliToolStatus* DetectedCliTools::status_of(std::string_view command) const {
    if (command == "claude") return &claude;
    if (command == "codex") return &codex;
    if (command == "gemini") return &gemini;
    return nullptr;
}

CliToolStatus probe_cli_tool(std::string_view command, const ProbeLimits& limits) {
    CliToolStatus status;
    if (command.empty() || command.find('/') != std::string_view::npos) return status;
    auto path = find_on_path(command);
    if (!path) return status;
    status.installed = true;

    core::ProcessOptions opts;
    opts.program = *path;
    opts.args = {"--version"};
    opts.capture_stderr = false;
    opts.timeout = limits.time_limit;
    opts.poll_interval = limits.poll_interval;
    auto run = core::run_process(opts);
    if (!run || run->timed_out || !run->exited_ok()) return status;
    status.version_ok = true;
    status.version = decoded_trimmed(run->stdout_text);
    return status;
}

fs::path login_shell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE) buf.resize(buf.size() * 2);
    if (result != nullptr && result->pw_shell != nullptr && result->pw_shell[0] == '/') return fs::path(result->pw_shell);
    if (auto shell = core::env::get("SHELL"); shell && !shell->empty() && (*shell)[0] == '/') return fs::path(*shell);
    return fs::path("/bin/sh");
}

namespace {

// `env`: the shell's whole environment (none: the usual copy of ours).
std::optional<std::string> login_shell_path_in(const fs::path& shell, std::chrono::milliseconds timeout,
                                               std::optional<std::map<std::string, std::string>> env,
                                               std::optional<core::CancellationToken> cancel = std::nullopt) {
    core::ProcessOptions opts;
    opts.cancel = std::move(cancel);
    opts.program = shell;
    opts.args = {"-l", "-c", "echo $PATH"};
    opts.env = std::move(env);
    opts.capture_stderr = false;
    opts.timeout = timeout;
    auto run = core::run_process(opts);
    if (!run || run->timed_out || !run->exited_ok()) return std::nullopt;
    return decoded_trimmed(run->stdout_text);
}

}  // namespace

std::optional<std::string> login_shell_path(const fs::path& shell, std::chrono::milliseconds timeout) {
    return login_shell_path_in(shell, timeout, std::nullopt);
}

std::string extended_path(std::string_view old_path, std::string_view home,
                          const std::optional<std::string>& shell_path) {
    std::string h(home);
    std::vector<std::string> candidates = {
        h + "/.npm-global/bin", h + "/.nvm/versions/node/default/bin", h + "/.local/bin", h + "/.cargo/bin",
        "/usr/local/bin", "/opt/homebrew/bin", "/opt/homebrew/sbin",
    };
    if (shell_path) {
        std::string_view rest = *shell_path;
        while (true) {
            std::size_t colon = rest.find(':');
            std::string_view part = rest.substr(0, colon);
            if (!part.empty() && old_path.find(part) == std::string_view::npos) candidates.emplace_back(part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // A plain substring test, as the folders of the old PATH are the user's
    // own: a candidate already mentioned anywhere in it is not added again.
    std::string out(old_path);
    for (const auto& c : candidates) {
        if (c.empty() || old_path.find(c) != std::string_view::npos) continue;
        if (!out.empty()) out += ':';
        out += c;
    }
    return out;
}

PathExtension::PathExtension(fs::path shell, std::chrono::milliseconds shell_timeout)
    : shell_(std::move(shell)), shell_timeout_(shell_timeout) {}

void PathExtension::start() {
    std::call_once(once_, [this] {
        std::string old;
        if (auto p = core::env::get("PATH"); p && core::is_valid_utf8(*p)) old = *p;
        std::string home;
        if (auto h = core::env::get("HOME")) home = *h;
        else if (auto u = core::env::get("USERPROFILE")) home = *u;
        // Taken now: the shell's own environment must not wait for the PATH
        // it is asked for.
        auto shell_env = core::allowlisted_environment();
        // Known at once: the usual folders. The shell's folders come after
        // them, so lookups that find a program here need not wait.
        std::string known = extended_path(old, home, std::nullopt);
        std::promise<std::optional<std::string>> result;
        background_ = result.get_future().share();
        core::env::set_deferred("PATH", background_, known);
        std::thread([shell = shell_, timeout = shell_timeout_, old = std::move(old), home = std::move(home),
                     known = std::move(known), shell_env = std::move(shell_env), result = std::move(result),
                     cancel = cancel_]() mutable {
            std::string path = known;
            try {
                path = extended_path(old, home, login_shell_path_in(shell, timeout, std::move(shell_env), cancel));
            } catch (...) {
                // Only the usual folders, as when the shell fails.
            }
            std::optional<std::string> updated;
            if (path != old) updated = std::move(path);
            result.set_value(std::move(updated));
        }).detach();
    });
}

void PathExtension::stop(std::chrono::milliseconds limit) {
    cancel_.cancel();
    if (background_.valid()) background_.wait_for(limit);
}

void PathExtension::run_once() {
    std::call_once(once_, [this] {
        std::string old;
        if (auto p = core::env::get("PATH"); p && core::is_valid_utf8(*p)) old = *p;
        std::string home;
        if (auto h = core::env::get("HOME")) home = *h;
        else if (auto u = core::env::get("USERPROFILE")) home = *u;
        std::string updated = extended_path(old, home, login_shell_path(shell_, shell_timeout_));
        if (updated != old) (void)core::env::set("PATH", updated);
    });
    if (background_.valid()) background_.wait();
}

namespace {

PathExtension& process_path_extension() {
    static PathExtension extension(login_shell());
    return extension;
}

}  // namespace

void extend_path_from_login_shell() { process_path_extension().run_once(); }

void start_path_extension_from_login_shell() { process_path_extension().start(); }

void stop_path_extension_from_login_shell() { process_path_extension().stop(); }

DetectedCliTools detect_cli_tools(PathExtension& extension, const ProbeLimits& limits) {
    extension.run_once();
    DetectedCliTools tools;
    tools.claude = probe_cli_tool("claude", limits);
    tools.codex = probe_cli_tool("codex", limits);
    tools.gemini = probe_cli_tool("gemini", limits);
    return tools;
}

DetectedCliTools installed_cli_tools_known() { return installed_only(false); }

DetectedCliTools installed_cli_tools() { return installed_only(true); }

CliToolsDetection::CliToolsDetection(DetectedCliTools known) : guess_(known) {
    std::promise<DetectedCliTools> installed;
    std::promise<DetectedCliTools> all;
    installed.set_value(known);
    all.set_value(std::move(known));
    installed_ = installed.get_future().share();
    all_ = all.get_future().share();
}

std::shared_ptr<const CliToolsDetection> CliToolsDetection::start(DetectedCliTools guess,
                                                                  std::function<DetectedCliTools()> installed,
                                                                  std::function<DetectedCliTools()> detect) {
    std::shared_ptr<CliToolsDetection> d(new CliToolsDetection());
    d->guess_ = std::move(guess);
    std::promise<DetectedCliTools> found;
    std::promise<DetectedCliTools> all;
    d->installed_ = found.get_future().share();
    d->all_ = all.get_future().share();
    (void)core::spawn(
        [installed = std::move(installed), detect = std::move(detect), found = std::move(found),
         all = std::move(all)]() mutable {
            auto set = [](std::promise<DetectedCliTools>& p, const std::function<DetectedCliTools()>& fn) {
                try {
                    p.set_value(fn());
                } catch (...) {
                    p.set_value(DetectedCliTools{});
                }
            };
            set(found, installed);
            set(all, detect);
        },
        "command-line tool detection");
    return d;
}

std::shared_ptr<const CliToolsDetection> CliToolsDetection::start(std::function<DetectedCliTools()> detect) {
    if (!detect) detect = [] { return detect_cli_tools(); };
    return start(installed_cli_tools_known(), [] { return installed_cli_tools(); }, std::move(detect));
}

bool CliToolsDetection::installed_known() const {
    return installed_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool same_installed(const DetectedCliTools& a, const DetectedCliTools& b) {
    return a.claude.installed == b.claude.installed && a.codex.installed == b.codex.installed &&
           a.gemini.installed == b.gemini.installed;
}

DetectedCliTools detect_cli_tools() {
    extend_path_from_login_shell();
    DetectedCliTools tools;
    tools.claude = probe_cli_tool("claude");
    tools.codex = probe_cli_tool("codex");
    tools.gemini = probe_cli_tool("gemini");
    return tools;
}

}  // namespace orvo::config
