#pragma once
// Turning one shell command into one sandboxed command line: the effective
// restrictions (the command's own configuration over the manager's), the
// environment that points every common client at the filtering proxies,
// and the bubblewrap arguments that enforce the restrictions, with our
// launcher as the program bubblewrap starts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/mask_layers.h"
#include "sandbox/sandbox_config.h"

namespace orvo::sandbox {

inline constexpr std::string_view kNoProxyHosts =
    "localhost,127.0.0.1,::1,*.local,.local,169.254.0.0/16,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16";

// The restrictions of one command, after the merge.
struct EffectiveRestrictions {
    std::vector<std::string> read_deny;
    std::vector<std::string> write_allow;  // the default paths first
    std::vector<std::string> write_deny;
    bool network_restricted = false;
    std::optional<std::uint16_t> http_proxy_port;
    std::optional<std::uint16_t> socks_proxy_port;
    std::optional<std::vector<std::string>> allowed_unix_sockets;
    bool allow_all_unix_sockets = false;
    bool allow_local_binding = false;
    bool allow_pty = false;
    bool allow_git_config = false;
    bool weaker_network_isolation = false;
    // The merged domain lists the command's own proxy endpoints decide on.
    std::vector<std::string> allowed_domains;
    std::vector<std::string> denied_domains;
};

// The paths always writable: the standard streams and terminal devices,
// the private temporary folder (in place of a shared /tmp name), and the
// home folder's .npm/_logs and .orvo/debug.
std::vector<std::string> default_write_paths(const std::string& tmpdir);

EffectiveRestrictions merge_restrictions(const std::optional<SandboxConfig>& custom,
                                         const std::optional<SandboxConfig>& manager,
                                         std::optional<std::uint16_t> http_port,
                                         std::optional<std::uint16_t> socks_port, const std::string& tmpdir);

// "SANDBOX_RUNTIME=1", "TMPDIR=...", then the proxy variables for the ports
// present.
std::vector<std::string> sandbox_environment(const std::string& tmpdir, std::optional<std::uint16_t> http_port,
                                             std::optional<std::uint16_t> socks_port);

// A word for a POSIX shell: unchanged when made only of letters, digits and
// + , - . / = _; otherwise single-quoted, with ' and ! written as '\'' and
// '\!'.
std::string shell_quote(std::string_view word);

// What the bubblewrap arguments are built from.
struct WrapPlan {
    EffectiveRestrictions restrictions;
    std::string bwrap;
    std::string launcher;
    std::string shell;
    std::string command;
    // When not empty, the launcher starts this program with these words
    // itself, without the shell (which then plays no part).
    std::vector<std::string> program;
    std::string cwd;
    std::string tmpdir;
    // This command's endpoint folder and the folder that holds every
    // command's endpoints (hidden but for this one).
    std::string endpoint_dir;
    std::string endpoint_root;
    // When not negative, the launcher gets `endpoint_dir` open as this
    // descriptor and the socket names below are looked up in it: the
    // endpoint folder is then not mounted at all.
    int endpoint_fd = -1;
    std::string http_socket;    // empty: no HTTP endpoint
    std::string socks_socket;   // empty: no SOCKS endpoint
    std::string report_socket;  // empty: no write-refusal reports
    std::string tag;
    // Folders replaced by an empty read-only folder for the whole run, so
    // that what appears in them later is hidden as well; the write roots
    // and the `visible` paths inside them are bound back (the visible ones
    // read-only).
    std::vector<std::string> hidden_dirs;
    std::vector<std::string> visible;
    // The layer that takes the denied `names` out of `folder`, which is
    // then mounted as an overlay of itself; without one (or when it gives
    // none) the folder is rebuilt: an empty folder with every other entry
    // bound back. A name may be a path below the folder ("ssl/private"):
    // one layer then covers the nested folders holding denied paths.
    std::function<std::optional<MaskLayer>(const std::string& folder, const std::vector<MaskedName>& names)> mask_layer;
};

// The mount entries that keep protected names read-only inside a write
// root: the existing matches of `deny` (paths or globs) and of the fixed
// list (.bashrc, .gitconfig, .git/hooks, .vscode, ...) found by a bounded
// walk of each root.
std::vector<std::string> protected_paths_in_roots(const std::vector<std::string>& roots,
                                                  const std::vector<std::string>& deny, bool allow_git_config);

// bwrap's arguments, the launcher's and the shell's (or the program's):
// everything after "bwrap" on the command line. A denied folder is hidden whole, and a
// denied glob hides the folder it starts in (its text before the first
// glob character, up to the last "/"), so that names created there after
// the wrap are covered too; a denied file is covered when it exists. In
// the same way a write-denied glob inside a write root keeps its folder
// read-only.
std::vector<std::string> build_bwrap_arguments(const WrapPlan& plan);

// "env", the environment entries, bwrap, its arguments; each word quoted,
// joined with single blanks.
std::string join_command_line(const std::vector<std::string>& words);

}  // namespace orvo::sandbox
