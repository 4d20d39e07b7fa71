#pragma once
// The process sandbox's configuration record, its error type, its own
// diagnostics on standard error and the check of what it needs to run.
//
// On Linux a sandboxed command runs under bubblewrap (bwrap) with our
// launcher, orvo-sandbox-init, as the program bwrap starts; the launcher
// is found beside the running executable, never on PATH.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::sandbox {

struct RipgrepConfig {
    std::string command;
    std::optional<std::vector<std::string>> args;
};

struct SandboxConfig {
    std::vector<std::string> allowed_domains;
    std::vector<std::string> denied_domains;
    std::optional<std::vector<std::string>> allowed_unix_sockets;
    std::optional<std::uint16_t> http_proxy_port;
    std::optional<std::uint16_t> socks_proxy_port;
    std::optional<bool> allow_all_unix_sockets;
    std::optional<bool> allow_local_binding;
    std::vector<std::string> deny_read;
    std::vector<std::string> allow_write;
    std::vector<std::string> deny_write;
    std::optional<bool> allow_git_config;
    std::optional<RipgrepConfig> ripgrep;
    std::optional<std::map<std::string, std::vector<std::string>>> ignore_violations;
    std::optional<bool> weaker_network_isolation;
    std::optional<bool> allow_pty;
};

enum class SandboxErrorKind {
    UnsupportedPlatform,
    DependencyNotAvailable,
    InvalidConfiguration,
    InvalidDomainPattern,
    ShellNotFound,
    InitializationFailed,
    NetworkBridgeFailed,
    ProxyServerError,
    SeccompFilterError,
    Io,
    Json,
};

struct SandboxError {
    SandboxErrorKind kind = SandboxErrorKind::InitializationFailed;
    std::string text;
    std::string detail;  // InvalidDomainPattern only: the second text

    // "sandbox dependency not available: " + text and the like.
    std::string message() const;
};

template <typename T>
using SandboxResult = std::expected<T, SandboxError>;

inline std::unexpected<SandboxError> sandbox_error(SandboxErrorKind kind, std::string text) {
    return std::unexpected(SandboxError{kind, std::move(text), {}});
}

// One line on standard error when ORVO_DEBUG is set (any value, the empty
// one included): "[SandboxDebug] " + message, or "[SandboxDebug] ERROR: "
// (level "error") / "[SandboxDebug] WARN: " (level "warn") + message.
void sandbox_debug_log(std::string_view message, std::optional<std::string_view> level = std::nullopt);

// The first executable called `name` on our PATH, or none.
std::optional<std::string> find_executable(std::string_view name);

// The launcher's file name and where it is looked for: beside the running
// executable (/proc/self/exe).
inline constexpr std::string_view kLauncherName = "orvo-sandbox-init";
std::filesystem::path default_launcher_path();

struct DependencyReport {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// bwrap on PATH and the launcher at `launcher` are errors when missing
// ("bubblewrap (bwrap) not found", "sandbox launcher (orvo-sandbox-init)
// not found"); a missing search tool ("ripgrep (rg) not found", or the
// configured command) is a warning only: nothing in the sandbox runs it.
DependencyReport check_sandbox_dependencies(const std::optional<SandboxConfig>& config,
                                            const std::filesystem::path& launcher);
// Its errors only, and its warning only.
DependencyReport check_required_dependencies(const std::filesystem::path& launcher);
std::optional<std::string> missing_search_tool(const std::optional<SandboxConfig>& config);

// Runs `bwrap --unshare-all --ro-bind / / true` once. Fails with
// InitializationFailed carrying bwrap's first line on standard error (or
// its exit status when it printed nothing) when user or network
// namespaces are not available here.
// `extra`: arguments put before "true" (a mount whose support is probed
// along).
SandboxResult<void> probe_bubblewrap(const std::string& bwrap, const std::vector<std::string>& extra = {});

}  // namespace orvo::sandbox
