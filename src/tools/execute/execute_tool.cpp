/*
 * Runs one script or packaged executable of a skill as a child process and turns the outcome into
 * a tool result. execute_skill works in a fixed order: input, skill lookup, runtime, sandbox,
 * secrets, then a fresh RunFolder filled by extract_resources, and last the process itself. The
 * refusals that need no extracted files therefore come before anything is written for the run. The
 * run folder is the child's working directory, cache and temporary space, so it has to outlive the
 * process and goes to cleanup after run_process returns. ExecuteTool is a thin wrapper that holds
 * the shared reader and sandbox and forwards its calls.
 */
#include "tools/execute/execute_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "core/env.h"
#include "core/log.h"
#include "core/process.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "sandbox/sandbox_manager.h"
#include "sandbox/secret_paths.h"
#include "sandbox/wrap.h"
#include "tools/error_hints.h"
#include "tools/os/path_checks.h"
#include "tools/os/shell_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::execute_tool");
    return l;
}

constexpr std::array<std::string_view, 4> kPackageRegistryHosts = {"pypi.org", "files.pythonhosted.org",
                                                                   "registry.npmjs.org", "npm.pkg.github.com"};

constexpr std::string_view kExample = "skill_execute(skill: \"my-skill\", script: \"run.sh\")";

// Uses lstat, so a symbolic link is turned down even when its target would pass. The mask rejects
// any group or other permission: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and fails.
bool owned_private_dir(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Follows links, unlike owned_private_dir, so a link to an executable is accepted. The
// regular-file test is needed because access with X_OK also succeeds on a directory that may be
// searched.
bool regular_executable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A path relative to the skill's folder that stays inside it.
bool is_contained_relative(std::string_view p) {
    // An absolute path has to go first: joining it to a folder with fs::path would drop the folder
    // and keep the absolute path alone.
    if (p.empty() || p.front() == '/') return false;
    std::size_t start = 0;
    // Walks the pieces between slashes. "a/../b" yields "a" and then "..", which is refused, while
    // "a..b/c" passes because a piece must equal ".." as a whole. The last piece sets start to
    // size + 1, which ends the loop.
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        if (p.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// A private folder for one run: <data dir>/skill_runs/.tmpXXXXXX, 0700;
// removed with everything in it when the run ends.
class RunFolder {
public:
    // Prepares the shared parent first and then a unique child in it. A RunFolder exists only once
    // mkdtemp has succeeded, so a failure here never leads to a removal.
    static std::expected<RunFolder, std::string> make() {
        auto data = config::resolve_data_dir();
        if (!data) return std::unexpected(data.error().message());
        const fs::path root = *data / "skill_runs";
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) return std::unexpected(ec.message());
        ::chmod(root.c_str(), 0700);
        // This is where the outcome of the chmod counts: a parent that is a link, belongs to
        // another user or still has group or other bits ends the call.
        if (!owned_private_dir(root)) return std::unexpected(root.string() + " is not a private folder of ours");
        // mkdtemp replaces the six X in place, so the template has to be a writable string, and
        // afterwards it holds the real path.
        std::string tmpl = (root / ".tmpXXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return std::unexpected(std::error_code(errno, std::system_category()).message());
        RunFolder f;
        f.path_ = tmpl;
        return f;
    }
    // The source must end up with an empty path, because the destructor takes an empty path to
    // mean there is nothing to remove. Without the exchange, destroying the moved-from object
    // could delete the folder under its new owner.
    RunFolder(RunFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    ~RunFolder() {
        if (path_.empty()) return;
        // The error_code form keeps a file system failure from being thrown out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    RunFolder() = default;
    fs::path path_;
};

// Copies the listed files one by one and stops at the first failure. Files written up to then stay
// in `dir`; the caller's RunFolder removes them.
std::expected<void, std::string> extract_resources(const SkillReader& skills, const SkillRecord& skill,
                                                   const fs::path& dir) {
    for (const auto& rel : skill.resource_files) {
        if (!is_contained_relative(rel)) return std::unexpected("resource path outside the skill: " + rel);
        auto bytes = skills.read_resource(skill, rel);
        if (!bytes) return std::unexpected(bytes.error());
        const fs::path dest = dir / rel;
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        if (ec)
            return std::unexpected(
                fmt::format("failed to create dir {}: {}", dest.parent_path().string(), ec.message()));
        // The same rule as the `binary` test in execute_skill, and the two must agree: an
        // executable chosen there but written here with 0600 could not be started.
        const bool executable = rel == "binary" || rel.starts_with("bin/");
        // O_NOFOLLOW makes the open fail if the last part of the path is a link, and O_CLOEXEC
        // keeps the descriptor out of children that other threads start meanwhile. A path listed
        // twice is truncated and written again.
        const int fd =
            ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, executable ? 0700 : 0600);
        if (fd < 0)
            return std::unexpected(fmt::format("failed to write {}: {}", dest.string(),
                                               std::error_code(errno, std::system_category()).message()));
        std::string_view rest = *bytes;
        bool ok = true;
        // write may take fewer bytes than it is given, so the rest goes into the next round, and
        // an interrupted call is repeated. An empty resource skips the loop and leaves an empty
        // file.
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        // Saved before the close, which may change errno before the message is built.
        const int err = errno;
        ::close(fd);
        if (!ok)
            return std::unexpected(fmt::format("failed to write {}: {}", dest.string(),
                                               std::error_code(err, std::system_category()).message()));
    }
    return {};
}

// Prints one line per secret, preferring the label to the key: label "API key" with hint "from
// your account" gives "- API key (from your account)", and a bare key FOO gives "- FOO". The
// pointers lead into the skill's own list, which must still be alive.
std::string missing_secrets_text(const SkillRecord& skill, const std::vector<const SkillSecretDeclaration*>& missing) {
    std::string lines;
    for (const auto* d : missing) {
        if (!lines.empty()) lines += "\n";
        lines += "- " + (d->label.empty() ? d->key : d->label) + (d->hint.empty() ? "" : " (" + d->hint + ")");
    }
    return fmt::format(
        "Skill '{}' requires configuration before use.\n\nMissing secrets:\n{}\n\nConfigure with: skill(action: "
        "\"configure\", name: \"{}\", key: \"SECRET_NAME\", value: \"your-key\")\nOr set them in Settings → Skills → "
        "{}",
        skill.name, lines, skill.name, skill.name);
}

bool has_capability(const SkillRecord& skill, std::string_view cap) {
    return std::find(skill.capabilities.begin(), skill.capabilities.end(), cap) != skill.capabilities.end();
}

// Builds the policy of one run from the skill's capabilities. Without "storage" the run folder is
// the one write path listed, and without "network" no domain is added. An unresolved home or data
// directory leaves out its entries without failing the call.
sandbox::SandboxConfig sandbox_config_for(const SkillRecord& skill, const fs::path& run_dir) {
    sandbox::SandboxConfig c;
    if (auto home = os::home_directory())
        for (auto& p : sandbox::home_secret_paths(*home)) c.deny_read.push_back(std::move(p));
    if (auto data = config::resolve_data_dir()) {
        for (const char* name : {"settings.json", ".extension-secret", ".mcp-key", ".mcp-api-key", "data/orvo.db", "data/orvo.db-wal",
                                 "data/orvo.db-shm", "data/orvo.db-journal"})
            c.deny_read.push_back((*data / name).string());
    }
    // Assigned rather than appended, so the list starts with the run folder alone.
    c.allow_write = {run_dir.string()};
    if (has_capability(skill, "storage")) {
        if (auto data = config::resolve_data_dir()) {
            const fs::path own = *data / "appdata" / "skills" / skill.name;
            std::error_code ec;
            fs::create_directories(own, ec);
            // A storage folder that cannot be created is left off the list, and the script still
            // runs.
            if (!ec) c.allow_write.push_back(own.string());
        }
    }
    if (has_capability(skill, "network")) {
        for (auto h : kPackageRegistryHosts) c.allowed_domains.emplace_back(h);
        for (const auto& d : skill.allowed_domains) c.allowed_domains.push_back(d);
    }
    return c;
}

}  // namespace

std::span<const std::string_view> package_registry_hosts() { return kPackageRegistryHosts; }

std::optional<std::string> detect_script_language(std::string_view script) {
    // Guards the subtraction below, which would wrap around for a shorter text. The comparison is
    // case-sensitive, so "run.PY" has no language here.
    if (script.size() < 3) return std::nullopt;
    const auto end = script.substr(script.size() - 3);
    if (end == ".py") return "python";
    if (end == ".ts") return "typescript";
    if (end == ".js") return "javascript";
    return std::nullopt;
}

std::optional<ScriptRuntime> detect_runtime(std::string_view language) {
    std::optional<fs::path> runtimes;
    // What lies in this folder is preferred to PATH, so the folder has to pass the ownership check
    // before either file in it is considered. An unresolved data directory simply leaves the PATH
    // lookup.
    if (auto data = config::resolve_data_dir(); data && owned_private_dir(*data / "runtimes"))
        runtimes = *data / "runtimes";
    const std::string path = core::env::get_or("PATH", "");
    // A hit on PATH is reported as Kind::System, which makes execute_skill pass the script
    // directly instead of after the word "run".
    auto on_path = [&](const char* name) -> std::optional<ScriptRuntime> {
        if (auto found = core::find_executable(name, path))
            return ScriptRuntime{ScriptRuntime::Kind::System, found->string()};
        return std::nullopt;
    };
    if (language == "python") {
        if (runtimes && regular_executable(*runtimes / "uv"))
            return ScriptRuntime{ScriptRuntime::Kind::Uv, (*runtimes / "uv").string()};
        // python3 is asked for first because plain "python" may still name version 2 on some
        // machines.
        if (auto r = on_path("python3")) return r;
        return on_path("python");
    }
    if (language == "typescript" || language == "javascript") {
        if (runtimes && regular_executable(*runtimes / "bun"))
            return ScriptRuntime{ScriptRuntime::Kind::Bun, (*runtimes / "bun").string()};
        // Node is the answer for TypeScript as well; execute_skill puts tsx in its place later
        // when PATH has it.
        return on_path("node");
    }
    return std::nullopt;
}

// A digit is accepted from the second character on: "API_KEY2" passes, "2FA_KEY" fails at index 0
// and "api_key" fails on its first lowercase letter. A well-formed name can still be refused by
// the block list at the end.
bool is_allowed_secret_key(std::string_view key) {
    if (key.empty() || key == "PATH") return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool ok = (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return !core::is_blocked_env_name(key);
}

// Later steps hold references into earlier locals: `skill` into `found`, `missing` into
// skill.secrets and `dir` into `folder`. Keep those owners alive and unchanged for as long as the
// references are used.
ToolResult execute_skill(const SkillReader& skills, const std::shared_ptr<sandbox::SandboxManager>& sandbox,
                         const ToolContext& ctx, const json& input) {
    const std::string agent = os::resolve_agent_id(input, ctx.session_key);
    // A view into `agent`, which must therefore outlive it. An empty id becomes none, so the
    // reader sees a caller without an agent.
    const std::optional<std::string_view> agent_id =
        agent.empty() ? std::nullopt : std::optional<std::string_view>(agent);
    // An input that is no object, a missing member and a member of another type all give an empty
    // string, so the single emptiness test after each call covers the three cases.
    auto text_member = [&](const char* key) -> std::string {
        if (!input.is_object()) return {};
        auto it = input.find(key);
        return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string skill_name = text_member("skill");
    if (skill_name.empty()) return tool_result_error(missing_param_error("execute", "skill", kExample));
    const std::string script = text_member("script");
    if (script.empty()) return tool_result_error(missing_param_error("execute", "script", kExample));
    // Null stands for no arguments, and SKILL_ARGS is then not set. An explicit null in the input
    // has the same effect.
    json args = nullptr;
    std::uint64_t timeout_secs = kDefaultExecuteTimeoutSecs;
    // `input` is known to be an object here, since anything else would have left skill_name empty
    // and returned above.
    if (auto it = input.find("args"); it != input.end()) args = *it;
    if (auto it = input.find("timeout"); it != input.end()) {
        // Parsed JSON holds a non-negative integer as unsigned, while a value built from a plain
        // int is signed, so both forms are read. A negative, fractional or text timeout leaves the
        // default of 30.
        if (it->is_number_unsigned())
            timeout_secs = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            timeout_secs = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }

    auto found = skills.get_skill(skill_name, agent_id);
    if (!found) return tool_result_error(fmt::format("Skill '{}' not found", skill_name));
    const SkillRecord& skill = *found;

    // What runs: a packaged executable that is one of the skill's files, or
    // a script inside the run folder.
    const bool binary = script == "binary" || script.starts_with("bin/");
    std::string language;
    ScriptRuntime runtime{ScriptRuntime::Kind::Binary, {}};
    if (binary) {
        // Being on disk is not enough: extract_resources copies the listed files, and it is the
        // copy in the run folder that gets started.
        const bool listed =
            std::find(skill.resource_files.begin(), skill.resource_files.end(), script) != skill.resource_files.end();
        struct stat st {};
        // base_dir is tested first because the stat call dereferences it.
        const bool present = skill.base_dir && listed && is_contained_relative(script) &&
                             ::stat((*skill.base_dir / script).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!present)
            return tool_result_error(fmt::format(
                "Skill '{}' has no binary at '{}'. The .qapp archive may not contain a binary for this platform.",
                skill_name, script));
        log().debug("executing binary from .qapp",
                    {{"skill", skill_name}, {"path", (*skill.base_dir / script).string()}});
        language = "binary";
    } else {
        auto lang = detect_script_language(script);
        if (!lang)
            return tool_result_error(
                fmt::format("Unsupported script type: {}. Supported: .py, .ts, .js, or 'binary'", script));
        if (!is_contained_relative(script))
            return tool_result_error(
                fmt::format("Script path must be relative to the skill's folder and stay inside it: {}", script));
        language = *lang;
        auto rt = detect_runtime(language);
        if (!rt)
            return tool_result_error(fmt::format(
                "No runtime for {} scripts: {} is not installed on this machine. Tell the user; do not install it "
                "without asking.",
                language, language == "python" ? "python3" : "node"));
        runtime = *rt;
        log().debug("found runtime", {{"language", language}, {"runtime", runtime.path}});
    }

    // The sandbox, or a refusal.
    const bool unsandboxed_allowed = core::env::get_or("ORVO_ALLOW_UNSANDBOXED_SCRIPTS", "") == "true";
    // No manager and a manager that did not start are treated alike.
    const bool have_sandbox = sandbox && sandbox->initialised();
    if (!have_sandbox && !unsandboxed_allowed)
        return tool_result_error(
            "Skill scripts need the sandbox, which is not available: the sandbox did not start on this machine");

    // Secrets before anything is written or started.
    std::vector<std::pair<std::string, std::string>> secret_env;
    // Collected instead of reported one at a time, so one answer names all the required secrets
    // that are missing.
    std::vector<const SkillSecretDeclaration*> missing;
    for (const auto& d : skill.secrets) {
        // A bad name ends the call even for an optional secret, because the key becomes a variable
        // of the child and is written over an inherited one of the same name.
        if (!is_allowed_secret_key(d.key))
            return tool_result_error(fmt::format(
                "Skill '{}' declares the secret '{}', which cannot be passed to a script: a secret's name is made of "
                "A-Z, 0-9 and _, and may not be PATH or a variable that changes how programs start",
                skill.name, d.key));
        auto value = skills.secret_value(skill, d.key);
        if (!value)
            log().warn("failed to read secret", {{"skill", skill.name}, {"key", d.key}, {"error", value.error()}});
        // The value has two layers: an error when it cannot be read, and an empty optional when
        // nothing is stored. Both count as missing, which stops the call for a required secret and
        // otherwise starts the script without it.
        if (value && *value) {
            secret_env.emplace_back(d.key, **value);
        } else if (d.required) {
            missing.push_back(&d);
        }
    }
    if (!missing.empty()) return tool_result_error(missing_secrets_text(skill, missing));

    // Until the folder is moved to the cleanup task near the end, an early return removes it on
    // the calling thread through RunFolder's destructor.
    auto folder = RunFolder::make();
    if (!folder) return tool_result_error("failed to create temp dir: " + folder.error());
    const fs::path& dir = folder->path();
    if (auto ex = extract_resources(skills, skill, dir); !ex)
        return tool_result_error("failed to extract skill resources: " + ex.error());
    const fs::path script_full = dir / script;
    std::error_code ec;
    // Looks at the entry itself, so a link passes here whatever it points to; the canonical
    // comparison below is what follows it.
    if (!fs::exists(fs::symlink_status(script_full, ec)))
        return tool_result_error(fmt::format("Script '{}' not found after extracting resources", script));
    const fs::path canonical = fs::weakly_canonical(script_full, ec);
    const fs::path canonical_dir = fs::weakly_canonical(dir, ec);
    // Both sides are resolved, as the data directory may itself be reached through links. The
    // added slash stops a mere prefix from matching: with "/r/.tmpab/" the path
    // "/r/.tmpabc/run.py" is outside.
    const std::string cs = canonical.string(), cd = canonical_dir.string() + "/";
    if (ec || !cs.starts_with(cd))
        return tool_result_error(
            fmt::format("Script path must be relative to the skill's folder and stay inside it: {}", script));

    // The program and its words. Inside the sandbox the launcher starts it
    // itself; a shell runs it only without the sandbox.
    std::vector<std::string> argv;
    switch (runtime.kind) {
        case ScriptRuntime::Kind::Uv:
        case ScriptRuntime::Kind::Bun:
            argv = {runtime.path, "run", script_full.string()};
            break;
        case ScriptRuntime::Kind::System: {
            std::string program = runtime.path;
            // detect_runtime found node for this case. tsx replaces it when present; otherwise
            // node is given the .ts file itself.
            if (language == "typescript") {
                if (auto tsx = core::find_executable("tsx", core::env::get_or("PATH", ""))) program = tsx->string();
            }
            argv = {std::move(program), script_full.string()};
            break;
        }
        case ScriptRuntime::Kind::Binary:
            argv = {script_full.string()};
            break;
    }
    // Serves the log, bash when there is no sandbox, and the lookup of violations after the run.
    // The sandbox is given the separate words in argv, not this line.
    const std::string command = sandbox::join_command_line(argv);

    // Empty after this block means the run goes without the sandbox, either because there is none
    // or because wrapping failed and that is allowed. Later steps test this value and not
    // have_sandbox, which can be true in the second case.
    std::optional<sandbox::WrappedCommand> wrapped;
    std::string unsandboxed_note;
    if (have_sandbox) {
        // The run folder is the command's TMPDIR too, as without the
        // sandbox: one folder and one mount for both.
        auto w = sandbox->wrap_program(argv, sandbox_config_for(skill, dir), dir, dir);
        if (w) {
            wrapped = std::move(*w);
            log().debug(fmt::format("executing with sandbox: {}",
                                    core::truncate_utf8_bytes(core::to_utf8_lossy(wrapped->command_line), 120)));
        } else if (!unsandboxed_allowed) {
            return tool_result_error("Skill scripts need the sandbox, which is not available: " + w.error().message());
        } else {
            log().warn(fmt::format("sandbox wrap failed, running unsandboxed as allowed: {}", w.error().message()));
        }
    }
    if (!wrapped)
        unsandboxed_note =
            "Note: this script ran without the sandbox (ORVO_ALLOW_UNSANDBOXED_SCRIPTS is \"true\"); it had the "
            "user's full access.\n";

    // The environment: the core allow-list, never our secrets or loader
    // hooks; the runtimes' caches in the run folder; then the call's
    // arguments and the skill's secrets.
    std::map<std::string, std::string> env;
    // Later assignments win, so the order matters: the cache folders replace inherited settings,
    // and the secrets, written last, replace whatever has the same name.
    for (auto& [k, v] : core::allowlisted_environment())
        if (!core::is_blocked_env_name(k)) env[k] = v;
    // Lies in the run folder, so the caches go away with it and nothing is carried over to the
    // next run.
    const std::string cache = (dir / ".cache").string();
    for (const char* name :
         {"XDG_CACHE_HOME", "UV_CACHE_DIR", "BUN_INSTALL_CACHE_DIR", "npm_config_cache", "PIP_CACHE_DIR"})
        env[name] = cache;
    if (!wrapped) env["TMPDIR"] = dir.string();
    // Passed as compact JSON text: an args object with n set to 3 arrives as {"n":3}.
    if (!args.is_null()) env["SKILL_ARGS"] = args.dump();
    for (auto& [k, v] : secret_env) env[k] = v;

    log().debug("executing script locally", {{"language", language}, {"cmd", core::to_utf8_lossy(command)}});
    core::ProcessOptions opts;
    // Both branches move `env` away, so a variable has to be added before this point.
    if (wrapped) {
        sandbox::launch_wrapped(opts, *wrapped, std::move(env));
    } else {
        opts.program = "bash";
        opts.args = {"-c", command};
        opts.env = std::move(env);
    }
    opts.cwd = dir;
    opts.max_output_bytes = kExecuteCaptureBytes;
    // Keeps the conversion to milliseconds within 64 bits: 2^40 seconds is about 1.1e12, or 1.1e15
    // ms, far below the limit of about 9.2e18. A larger request is cut to that; the timeout
    // message still shows the number asked for.
    const std::uint64_t capped = std::min<std::uint64_t>(timeout_secs, std::uint64_t{1} << 40);
    opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(capped));
    opts.cancel = ctx.cancel;
    auto r = core::run_process(opts);
    // The sandbox's endpoint goes first: its release reads the launcher's
    // reports of refused writes to their end, so the violations looked up
    // below are all the run's. The run folder is removed on a pool thread,
    // off the result's way.
    const bool sandboxed = wrapped.has_value();
    wrapped.reset();
    // The task body is empty because destroying the captured folder is what removes the files.
    // `dir` refers to the path inside the moved-from folder, which is now empty, so it must not be
    // used below.
    core::spawn_blocking([run_folder = std::move(*folder)] {}, "skill run cleanup");
    if (!r) return tool_result_error("failed to execute script: " + r.error().message());
    // A timeout or a cancel returns without the output captured up to then.
    if (r->timed_out) return tool_result_error(fmt::format("Script timed out after {} seconds", timeout_secs));
    if (r->cancelled) return tool_result_error("Script cancelled: the run was stopped");

    // The 4 MiB in both notes is kExecuteCaptureBytes written out, 4 << 20 = 4194304 bytes; change
    // them together.
    const std::string out = core::to_utf8_lossy(r->stdout_text) +
                            (r->stdout_truncated ? "\n[standard output past 4 MiB was not kept]" : "");
    std::string err =
        core::to_utf8_lossy(r->stderr_text) + (r->stderr_truncated ? "\n[standard error past 4 MiB was not kept]" : "");
    const bool ok = r->exited_ok();
    // Comes before the exit code is looked at, so the standard error of a successful run goes
    // through it too.
    if (sandboxed) err = sandbox->annotate_stderr_with_violations(command, err);
    std::string text;
    if (!ok) {
        // -1 is shown when the process left no exit code.
        text = fmt::format("Script exited with code {}\n\n[stdout]\n{}\n\n[stderr]\n{}", r->exit_code.value_or(-1), out,
                           err);
    } else {
        text = out;
        if (!err.empty()) text += "\n\n[stderr]\n" + err;
    }
    // The note is put in front after the cut, so shortening a long output cannot remove it.
    text = unsandboxed_note + os::cut_and_save_output(std::move(text));
    return ok ? tool_result_ok(std::move(text)) : tool_result_error(std::move(text));
}

namespace {

// skills_ is dereferenced without a test and relies on make_execute_tool refusing a null reader.
// sandbox_ may be null; execute_skill handles that.
class ExecuteTool final : public Tool {
public:
    ExecuteTool(std::shared_ptr<const SkillReader> skills, std::shared_ptr<sandbox::SandboxManager> sandbox)
        : skills_(std::move(skills)), sandbox_(std::move(sandbox)) {}

    std::string_view name() const override { return "execute"; }
    std::string description() const override {
        return "Script execution — run a script or binary bundled with a skill.\n"
               "USE THIS when: user wants to run a script (Python, Node.js, etc.) from an installed skill.\n"
               "\n"
               "- execute(skill: \"SKILL-XXXX-XXXX\", args: {...}) — Execute a skill's binary/script\n"
               "- execute(skill: \"SKILL-XXXX-XXXX\", action: \"info\") — Get skill execution info\n"
               "\n"
               "Scripts run in a sandboxed environment with managed runtimes (Python via uv, Node via bun).";
    }
    // The schema tells the caller what to send, but execute_skill checks skill and script again
    // itself. The default of 30 repeats kDefaultExecuteTimeoutSecs and has to follow it.
    json input_schema() const override {
        return json{
            {"type", "object"},
            {"properties",
             {{"skill", {{"type", "string"}, {"description", "Name of the skill containing the script"}}},
              {"script",
               {{"type", "string"},
                {"description",
                 "Relative path to the script within the skill (e.g. 'scripts/recalc.py'), or 'binary' to run "
                 "the pre-compiled executable"}}},
              {"args", {{"type", "object"}, {"description", "Arguments to pass to the script as SKILL_ARGS env var"}}},
              {"timeout",
               {{"type", "integer"}, {"description", "Execution timeout in seconds (default: 30)"}, {"default", 30}}}}},
            {"required", json::array({"skill", "script"})}};
    }
    bool deferred_hint() const override { return true; }
    bool external_effect_hint(const json&) const override { return true; }
    ToolResult execute(const ToolContext& ctx, json input) const override {
        return execute_skill(*skills_, sandbox_, ctx, input);
    }

private:
    std::shared_ptr<const SkillReader> skills_;
    std::shared_ptr<sandbox::SandboxManager> sandbox_;
};

}  // namespace

std::shared_ptr<Tool> make_execute_tool(std::shared_ptr<const SkillReader> skills,
                                        std::shared_ptr<sandbox::SandboxManager> sandbox) {
    // Callers must expect null when there is no reader. A missing sandbox is accepted here and
    // judged on each call, when the environment variable is read.
    if (!skills) return nullptr;
    return std::make_shared<ExecuteTool>(std::move(skills), std::move(sandbox));
}

}  // namespace orvo::tools
