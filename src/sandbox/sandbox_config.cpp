/*
 * Turns sandbox errors and debug messages into text, and finds out whether this machine can run
 * the sandbox. The dependency check is split in two: the required part fills errors, the search
 * tool can only add a warning, and the full check joins both. Neither part starts a process. The
 * bubblewrap probe does: it runs a trivial command in new namespaces and turns a failure into a
 * one-line error. No state is kept between calls, so each call looks at PATH and the file system
 * afresh.
 */
#include "sandbox/sandbox_config.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/env.h"
#include "core/process.h"
#include "core/text.h"

namespace orvo::sandbox {

std::string SandboxError::message() const {
    switch (kind) {
        case SandboxErrorKind::UnsupportedPlatform:
            return "unsupported platform: " + text;
        case SandboxErrorKind::DependencyNotAvailable:
            return "sandbox dependency not available: " + text;
        case SandboxErrorKind::InvalidConfiguration:
            return "invalid configuration: " + text;
        case SandboxErrorKind::InvalidDomainPattern:
            // The only kind that uses both texts: text "a" with detail "b" gives "invalid domain
            // pattern: a. b".
            return "invalid domain pattern: " + text + ". " + detail;
        case SandboxErrorKind::ShellNotFound:
            return "shell not found: " + text;
        case SandboxErrorKind::InitializationFailed:
            return "sandbox initialization failed: " + text;
        case SandboxErrorKind::NetworkBridgeFailed:
            return "network bridge failed: " + text;
        case SandboxErrorKind::ProxyServerError:
            return "proxy server error: " + text;
        case SandboxErrorKind::SeccompFilterError:
            return "seccomp filter error: " + text;
        case SandboxErrorKind::Io:
            return "io error: " + text;
        case SandboxErrorKind::Json:
            return "json error: " + text;
    }
    // Reached only when kind holds a value outside the enumerators. The switch has no default, so
    // a compiler can warn when a new kind lacks its case.
    return text;
}

void sandbox_debug_log(std::string_view message, std::optional<std::string_view> level) {
    if (!core::env::get("ORVO_DEBUG")) return;
    std::string line = "[SandboxDebug]";
    // An empty optional equals no string, so a missing or unknown level falls through to the plain
    // form.
    if (level == "error")
        line += " ERROR: ";
    else if (level == "warn")
        line += " WARN: ";
    else
        line += " ";
    line += message;
    line += "\n";
    // One write per line, so lines of concurrent callers never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::optional<std::string> find_executable(std::string_view name) {
    auto path = core::find_executable_on_path(name);
    if (!path) return std::nullopt;
    return path->string();
}

std::filesystem::path default_launcher_path() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link is not reported to the caller: the bare name comes back as a relative
    // path.
    if (ec) return std::filesystem::path(kLauncherName);
    return self.parent_path() / kLauncherName;
}

DependencyReport check_sandbox_dependencies(const std::optional<SandboxConfig>& config,
                                            const std::filesystem::path& launcher) {
    DependencyReport report = check_required_dependencies(launcher);
    if (auto missing = missing_search_tool(config)) report.warnings.push_back(std::move(*missing));
    return report;
}

std::optional<std::string> missing_search_tool(const std::optional<SandboxConfig>& config) {
    std::string rg = "rg";
    // The configured command replaces "rg" in both the lookup and the message; its args are not
    // looked at.
    if (config && config->ripgrep) rg = config->ripgrep->command;
    if (find_executable(rg)) return std::nullopt;
    return "ripgrep (" + rg + ") not found";
}

DependencyReport check_required_dependencies(const std::filesystem::path& launcher) {
    DependencyReport report;
    if (!find_executable("bwrap")) report.errors.push_back("bubblewrap (bwrap) not found");
    // The empty path is tested first. A launcher that exists but may not be executed is reported
    // as not found too.
    if (launcher.empty() || ::access(launcher.c_str(), X_OK) != 0) {
        report.errors.push_back("sandbox launcher (" + std::string(kLauncherName) + ") not found");
    }
    return report;
}

namespace {

SandboxResult<void> probe_bubblewrap_with(const std::string& bwrap, std::map<std::string, std::string> env,
                                          const std::vector<std::string>& extra) {
    core::ProcessOptions opts;
    opts.program = bwrap;
    opts.args = {"--unshare-all", "--ro-bind", "/", "/"};
    // bwrap applies mounts in the order given, so the extra ones must follow the root bind, which
    // would otherwise cover them.
    opts.args.insert(opts.args.end(), extra.begin(), extra.end());
    opts.args.push_back("true");
    opts.env = std::move(env);
    opts.timeout = std::chrono::seconds(10);
    opts.capture_stdout = false;
    auto r = core::run_process(opts);
    if (!r) return sandbox_error(SandboxErrorKind::InitializationFailed, "bwrap: " + r.error().message());
    if (r->exited_ok()) return {};
    std::string_view err = r->stderr_text;
    // Only the first line is kept: "a\nb" gives "a". Output that starts with a newline gives an
    // empty text and takes the fallback below.
    if (auto nl = err.find('\n'); nl != std::string_view::npos) err = err.substr(0, nl);
    err = core::trim_unicode(err);
    std::string text(err);
    if (text.empty()) {
        // The timeout is tested first, so it wins over any status or signal also recorded; without
        // an exit code the signal number is named.
        text = r->timed_out   ? "bwrap probe timed out"
               : r->exit_code ? "bwrap probe exited with status " + std::to_string(*r->exit_code)
                              : "bwrap probe ended by signal " + std::to_string(r->term_signal);
    }
    return sandbox_error(SandboxErrorKind::InitializationFailed, text);
}

}  // namespace

SandboxResult<void> probe_bubblewrap(const std::string& bwrap, const std::vector<std::string>& extra) {
    // The probe runs only "true": while the login shell's PATH is still
    // coming it runs with the part known now, and only a failure is tried
    // again once the whole PATH is there.
    const bool was_pending = core::env::pending("PATH");
    auto probe = probe_bubblewrap_with(bwrap, core::allowlisted_known_environment(), extra);
    // The pending state was read before the first probe, so a PATH that arrives during it still
    // gets the second try. With two probes of up to 10 s each, a call can take about 20 s, plus
    // any wait for the PATH.
    if (probe || !was_pending) return probe;
    return probe_bubblewrap_with(bwrap, core::allowlisted_environment(), extra);
}

}  // namespace orvo::sandbox
