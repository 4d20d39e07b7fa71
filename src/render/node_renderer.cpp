/*
 * Turns Typst markup into a PDF, and component source into JavaScript, by passing JSON lines to
 * sandboxed Node.js processes kept in a small pool. typst_pdf and transpile_component build a
 * request, ask sorts the reply into success or a RenderError, and exchange borrows a process,
 * writes one line and reads one back. A process belongs either to idle_ or to the one exchange
 * using it; mutex_ guards idle_ and the two counters, not the pipe traffic. start_process checks
 * the installation and assembles the bubblewrap command when no idle process can serve.
 */
#include "render/node_renderer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/utf8.h"
#include "render/private_dir.h"
#include "render/spawn_thread.h"

namespace orvo::render {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kWorkspaceRoot = "/workspace";
constexpr std::string_view kRendererMount = "/renderer";
constexpr std::string_view kFontsMount = "/fonts";
constexpr std::string_view kNoDateClock = "no-date-clock.so";

RenderError unavailable(std::string_view why) {
    return RenderError{RenderError::Kind::Other,
                       fmt::format("document rendering needs Node.js 18 or later and its renderer: {}", why)};
}

// A path with a folder in it is returned unchecked; a bare name such as "node" is searched for on
// PATH, or in the usual system folders when PATH is unset.
std::optional<fs::path> resolve_program(const fs::path& program) {
    if (program.has_parent_path()) return program;
    const auto path = core::env::get("PATH");
    return core::find_executable(program.string(), path ? *path : "/usr/local/bin:/usr/bin:/bin");
}

// "v20.11.1" and the like: the major version.
std::optional<int> node_major(std::string_view version) {
    if (!version.starts_with('v')) return std::nullopt;
    int major = 0;
    std::size_t i = 1;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) major = major * 10 + (version[i] - '0');
    // No digit followed the "v". For "v20.11.1" the loop stops at the first dot with major at 20.
    if (i == 1) return std::nullopt;
    return major;
}

// Joins the string entries with "; " and skips the rest: ["a", 5, "b"] gives "a; b". Anything but
// an array gives an empty text.
std::string joined(const json& messages) {
    std::string out;
    if (!messages.is_array()) return out;
    for (const json& m : messages) {
        if (!m.is_string()) continue;
        if (!out.empty()) out += "; ";
        out += m.get<std::string>();
    }
    return out;
}

// A write to a renderer that has gone fails with EPIPE instead of raising
// SIGPIPE here.
bool write_line(int fd, std::string_view line) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    const bool ok = !core::write_all(fd, line).has_value();
    timespec zero{0, 0};
    // The failed write leaves SIGPIPE pending on this thread. It has to be consumed before the old
    // mask returns, or it would be delivered at that moment.
    while (!ok && ::sigtimedwait(&block, nullptr, &zero) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

}  // namespace

// When the program's own path cannot be read, the result is relative to the current directory.
fs::path default_renderer_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("render-node") : exe.parent_path() / "render-node";
}

NodeRenderer& shared_node_renderer() {
    static NodeRenderer renderer(
        NodeRendererOptions{.renderer_dir = default_renderer_dir(), .fonts = FontCatalog::system()});
    return renderer;
}

// One running renderer with its pipes and its folder. Only one owner holds it at a time, so its
// fields are used without a lock; destroying it removes the folder.
struct NodeRenderer::Process {
    core::ChildProcess child;
    core::OwnedFd in;
    core::OwnedFd out;
    PrivateDir root;  // bound at /workspace; "current" in it is each request's workspace
    // Bytes read from the renderer but not yet returned as an answer. It stays with the process
    // because a read may stop in the middle of a line.
    std::string pending;

    Process(core::ChildProcess c, PrivateDir r) : child(std::move(c)), root(std::move(r)) {
        in = child.take_stdin();
        out = child.take_stdout();
    }

    // A zero wait polls: a result without an exit status means the process still runs. A failed
    // wait counts as dead.
    bool alive() {
        auto status = child.wait(std::chrono::milliseconds(0));
        return status && !status->has_value();
    }

    // The signal goes to bwrap's process group. Node is in a session of its own (--new-session)
    // and ends through --die-with-parent. The bounded wait then collects the exit status.
    void kill() {
        child.signal_group(SIGKILL);
        (void)child.wait(std::chrono::milliseconds(5000));
    }
};

NodeRenderer::NodeRenderer(NodeRendererOptions options)
    : options_(std::move(options)), spawner_(std::make_unique<SpawnThread>()) {}

// Reaches idle processes only. One lent to an exchange is not in idle_, so requests must have
// finished before the renderer is destroyed.
NodeRenderer::~NodeRenderer() {
    std::lock_guard lock(mutex_);
    for (auto& p : idle_) p->kill();
}

std::size_t NodeRenderer::processes_started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// Runs without mutex_ held, since it takes the lock itself to count the start. Each failure
// becomes an "unavailable" error that names the missing piece.
std::expected<std::unique_ptr<NodeRenderer::Process>, RenderError> NodeRenderer::start_process() {
    const auto node = resolve_program(options_.node);
    if (!node) return std::unexpected(unavailable("node was not found"));
    const auto bwrap = resolve_program(options_.bwrap);
    if (!bwrap) return std::unexpected(unavailable("bubblewrap (bwrap) was not found"));
    std::error_code ec;
    const fs::path script = options_.renderer_dir / "renderer.mjs";
    // canonical gives an empty path when the folder does not exist, which the check below relies
    // on.
    const fs::path modules = fs::canonical(options_.renderer_dir / "node_modules", ec);
    // The wall clock without a date, loaded into the renderer (no_date/no_date_clock.c).
    const fs::path no_date = options_.renderer_dir / kNoDateClock;
    if (!fs::is_regular_file(script, ec) || modules.empty() || !fs::is_regular_file(no_date, ec)) {
        return std::unexpected(unavailable(fmt::format("{} is not installed", options_.renderer_dir.string())));
    }
    core::ProcessOptions version;
    version.program = *node;
    version.args = {"--version"};
    version.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
    version.timeout = std::chrono::seconds(20);
    auto ran = core::run_process(version);
    if (!ran || !ran->exited_ok()) return std::unexpected(unavailable("node did not run"));
    std::string v = ran->stdout_text;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    const auto major = node_major(v);
    // "v16.20.0" is refused here, and so is a version text that does not parse.
    if (!major || *major < 18) return std::unexpected(unavailable(fmt::format("node {} is too old", v)));

    // Made after the checks, so a failed check leaves no folder behind. If the spawn fails, root's
    // destructor removes it.
    auto root = PrivateDir::create("orvo-render-");
    if (!root) return std::unexpected(unavailable(root.error()));

    const fs::path node_real = fs::canonical(*node, ec);
    core::SpawnOptions spawn;
    spawn.program = *bwrap;
    spawn.args = {"--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/usr", "/usr"};
    // The sandbox starts with an empty root. Where the host has /lib as a link into /usr, the same
    // link is made inside, so that programs find their loader and libraries.
    for (const char* link : {"lib", "lib64", "bin", "sbin"}) {
        if (fs::is_symlink(fs::path("/") / link, ec)) {
            spawn.args.insert(spawn.args.end(), {"--symlink", std::string("usr/") + link, std::string("/") + link});
        }
    }
    // The system's fonts are not where the compiler looks for them; the
    // catalogue's folders are seen read-only under /fonts/<n>, and a request
    // names the files it may load from there.
    for (const char* fonts : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
        // bwrap applies mounts in order, so this must follow the /usr bind to cover it. Absent
        // folders are skipped because a mount point cannot be created in the read-only /usr.
        if (fs::is_directory(fonts, ec)) spawn.args.insert(spawn.args.end(), {"--tmpfs", fonts});
    }
    if (options_.fonts) {
        const auto& roots = options_.fonts->roots();
        // The index is the folder's name in the sandbox, /fonts/0, /fonts/1 and so on. typst_pdf
        // builds its paths from the same roots() order.
        for (std::size_t i = 0; i < roots.size(); ++i) {
            spawn.args.insert(spawn.args.end(), {"--ro-bind", roots[i].string(), fmt::format("{}/{}", kFontsMount, i)});
        }
    }
    // A node outside /usr would be invisible in the sandbox, so its real file is bound at the same
    // path.
    if (!node_real.empty() && !node_real.string().starts_with("/usr/")) {
        spawn.args.insert(spawn.args.end(), {"--ro-bind", node_real.string(), node_real.string()});
    }
    const std::string mount(kRendererMount);
    const std::string workspace_root(kWorkspaceRoot);
    // --clearenv has to come before the --setenv options, or it would wipe them. LD_PRELOAD is set
    // here and not in spawn.env, so bwrap itself starts without the shifted clock.
    spawn.args.insert(spawn.args.end(), {"--proc",
                                         "/proc",
                                         "--dev",
                                         "/dev",
                                         "--tmpfs",
                                         "/tmp",
                                         "--ro-bind",
                                         script.string(),
                                         mount + "/renderer.mjs",
                                         "--ro-bind",
                                         modules.string(),
                                         mount + "/node_modules",
                                         "--ro-bind",
                                         no_date.string(),
                                         fmt::format("{}/{}", mount, kNoDateClock),
                                         "--bind",
                                         root->path().string(),
                                         workspace_root,
                                         "--chdir",
                                         workspace_root,
                                         "--clearenv",
                                         "--setenv",
                                         "HOME",
                                         "/tmp",
                                         "--setenv",
                                         "TMPDIR",
                                         "/tmp",
                                         "--setenv",
                                         "PATH",
                                         "/usr/bin:/bin",
                                         "--setenv",
                                         "LD_PRELOAD",
                                         fmt::format("{}/{}", mount, kNoDateClock),
                                         node_real.empty() ? node->string() : node_real.string(),
                                         mount + "/renderer.mjs",
                                         workspace_root + "/current"});
    spawn.env = {{"PATH", "/usr/bin:/bin"}};
    // Nothing reads the renderer's error stream: a full pipe would stall it.
    core::OwnedFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // devnull owns the descriptor and must stay open until spawn has returned.
    if (devnull) spawn.stderr_fd = devnull.get();
    // --die-with-parent follows the thread that created the child, not the whole process. Spawning
    // from a request's own thread would end the renderer when that thread ends.
    auto child = spawner_->spawn(spawn);
    if (!child) return std::unexpected(unavailable(child.error().message()));
    {
        std::lock_guard lock(mutex_);
        ++started_;
    }
    return std::make_unique<Process>(std::move(*child), std::move(*root));
}

// Every return after the wait must call release exactly once, or its slot in running_ is lost and
// later callers may wait forever.
std::expected<std::string, RenderError> NodeRenderer::exchange(const std::string& request,
                                                               const RenderError& on_timeout) {
    std::unique_ptr<Process> process;
    {
        std::unique_lock lock(mutex_);
        // running_ counts exchanges in progress. A new process is started only when none is idle,
        // so idle and running together stay within max_processes: with a limit of 2, one running
        // and one idle, the next caller takes the idle one.
        freed_.wait(lock, [&] { return !idle_.empty() || running_ < options_.max_processes; });
        ++running_;
        if (!idle_.empty()) {
            process = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // Gives the process back (healthy) or drops it, and wakes a waiter.
    auto release = [&](bool healthy) {
        std::lock_guard lock(mutex_);
        --running_;
        if (healthy && process) idle_.push_back(std::move(process));
        freed_.notify_one();
    };
    // An idle process may have died since its last answer. Its replacement uses the slot already
    // counted above.
    if (process && !process->alive()) process.reset();
    if (!process) {
        auto started = start_process();
        if (!started) {
            release(false);
            return std::unexpected(started.error());
        }
        process = std::move(*started);
    }

    // A fresh empty workspace for this request only.
    const fs::path workspace = process->root.path() / "current";
    std::error_code ec;
    // The sandbox mount is on the parent folder, so "current" can be deleted and made again while
    // the renderer runs, and it sees the new one.
    fs::remove_all(workspace, ec);
    ::mkdir(workspace.c_str(), 0700);
    auto drop_workspace = [&] { fs::remove_all(workspace, ec); };

    // dump() escapes line breaks inside strings, so the newline added here is the only one and
    // marks the end of the request.
    const std::string line = request + "\n";
    if (!write_line(process->in.get(), line)) {
        drop_workspace();
        process->kill();
        release(false);
        return std::unexpected(RenderError{RenderError::Kind::Other, "the document renderer stopped"});
    }
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    std::size_t nl;
    while ((nl = process->pending.find('\n')) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const long n = left.count() > 0 ? core::read_some(process->out.get(), process->pending, left) : -2;
        // The process is killed, not reused: its late answer would otherwise be read as the reply
        // to the next request.
        if (n == -2) {
            drop_workspace();
            process->kill();
            release(false);
            return std::unexpected(on_timeout);
        }
        if (n <= 0) {
            drop_workspace();
            process->kill();
            release(false);
            return std::unexpected(RenderError{RenderError::Kind::Other, "the document renderer stopped"});
        }
    }
    std::string answer = process->pending.substr(0, nl);
    process->pending.erase(0, nl + 1);
    // Must come before release, after which another thread may own the process and be filling the
    // same "current" folder.
    drop_workspace();
    release(true);
    return answer;
}

// Parses without exceptions, so a malformed line becomes an error. On success it returns the text
// unchanged, which lets callers parse it again without that check.
std::expected<std::string, RenderError> NodeRenderer::ask(const std::string& request, const RenderError& on_timeout) {
    auto answer = exchange(request, on_timeout);
    if (!answer) return std::unexpected(answer.error());
    const json reply = json::parse(*answer, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        return render_failure("the document renderer gave an unreadable answer");
    }
    if (reply.value("ok", false)) return answer;
    const std::string kind = reply.value("kind", "other");
    const std::string text = joined(reply.value("messages", json::array()));
    if (kind == "compile") return std::unexpected(RenderError{RenderError::Kind::Compile, text});
    if (kind == "pdf") return std::unexpected(RenderError{RenderError::Kind::PdfExport, text});
    return render_failure(text);
}

PdfResult NodeRenderer::typst_pdf(std::string_view source) {
    // Invalid bytes are replaced first because dump() throws on text that is not UTF-8.
    const std::string text = core::to_utf8_lossy(source);
    // The renderer's clock gives no date; the PDF's creation time comes from ours.
    const auto created =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    json request = {{"op", "typst"}, {"source", text}, {"fonts", json::array()}, {"created", created}};
    RenderedDocument out;
    // Without a catalogue only the compiler's own fonts draw anything.
    static const std::shared_ptr<const FontCatalog> none = FontCatalog::empty();
    const FontCatalog& catalogue = options_.fonts ? *options_.fonts : *none;
    const FontChoice choice = catalogue.choose(text);
    const auto& roots = catalogue.roots();
    for (std::size_t k = 0; k < choice.files.size(); ++k) {
        const std::size_t root = choice.file_roots[k];
        // Rewrites a host path to its place in the sandbox: with root 1 at /srv/fonts,
        // /srv/fonts/a/B.ttf becomes /fonts/1/a/B.ttf. file_roots must run parallel to files.
        const fs::path rel = choice.files[k].lexically_relative(roots[root]);
        request["fonts"].push_back(fmt::format("{}/{}/{}", kFontsMount, root, rel.string()));
    }
    for (const UncoveredScript& u : choice.uncovered) out.warnings.push_back(uncovered_script_warning(u));
    auto answer = ask(request.dump(), RenderError{RenderError::Kind::Compile, "timed out"});
    if (!answer) return std::unexpected(answer.error());
    auto pdf = core::decode_base64(json::parse(*answer).value("pdf", ""));
    if (!pdf) return render_failure("the document renderer gave an unreadable answer");
    out.bytes = std::move(*pdf);
    return out;
}

std::expected<TranspiledComponent, RenderError> NodeRenderer::transpile_component(std::string_view source, bool tsx) {
    const json request = {{"op", "component"}, {"source", core::to_utf8_lossy(source)}, {"tsx", tsx}};
    auto answer = ask(request.dump(), RenderError{RenderError::Kind::Other, "component conversion timed out"});
    if (!answer) return std::unexpected(answer.error());
    const json reply = json::parse(*answer);
    TranspiledComponent out;
    out.code = reply.value("code", "");
    for (const json& item : reply.value("imports", json::array())) {
        if (!item.is_object()) continue;
        ComponentImport entry{item.value("specifier", ""), item.value("start", std::size_t{0}),
                              item.value("end", std::size_t{0})};
        // Callers can cut code at these offsets without a range check of their own. In import
        // "react" the quoted source runs from 7 to 14, end excluded.
        if (entry.begin > entry.end || entry.end > out.code.size()) {
            return render_failure("the document renderer gave an unreadable answer");
        }
        out.imports.push_back(std::move(entry));
    }
    return out;
}

}  // namespace orvo::render
