#include "sandbox/sandbox_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/env.h"
#include "core/log.h"
#include "core/process.h"
#include "core/random.h"
#include "core/runtime.h"
#include "core/thread_name.h"
#include "core/utf8.h"
#include "sandbox/log_tag.h"
#include "sandbox/mask_layers.h"
#include "sandbox/paths.h"
#include "sandbox/proxy_server.h"
#include "sandbox/secret_paths.h"
#include "sandbox/wrap.h"

namespace orvo::sandbox {

namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_sandbox");
    return l;
}

// The sockets of a command's endpoint, by their names in its folder: the
// launcher looks them up there through the folder's descriptor.
constexpr const char* kHttpSocket = "http.sock";
constexpr const char* kSocksSocket = "socks.sock";
constexpr const char* kReportSocket = "report.sock";

// Accepts the launcher's report connections and reads their lines into
// the store.
class ReportListener {
public:
    static std::unique_ptr<ReportListener> start(const fs::path& path, std::shared_ptr<SandboxViolationStore> store,
                                                 IgnoreRules rules, std::string& error) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const std::string p = path.string();
        if (p.size() >= sizeof sa.sun_path) {
            error = "socket path too long: " + p;
            return nullptr;
        }
        std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
        // Not blocking: an accept after the poll never waits.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::chmod(p.c_str(), 0600) != 0 ||
            ::listen(fd, 16) != 0) {
            error = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        auto l = std::unique_ptr<ReportListener>(new ReportListener(fd, std::move(store), std::move(rules)));
        if (::pipe2(l->wake_, O_CLOEXEC) != 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        l->thread_ = std::thread([raw = l.get()] { raw->loop(); });
        return l;
    }
    ~ReportListener() {
        if (wake_[1] >= 0) {
            char c = 1;
            (void)!::write(wake_[1], &c, 1);
        }
        if (thread_.joinable()) thread_.join();
        // The readers stop on the same wake-up, so no report reaches the
        // store's listeners once the listener is gone.
        for (auto& r : readers_) r.join();
        ::close(fd_);
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
    }

private:
    ReportListener(int fd, std::shared_ptr<SandboxViolationStore> store, IgnoreRules rules)
        : fd_(fd), store_(std::move(store)), rules_(std::move(rules)) {}
    void loop() {
        while (true) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) {
                // The connections made before the stop are read as well (their
                // readers take what was sent, then end); the socket does not
                // block, so the accepts end with the last one waiting.
                while (accept_one()) {}
                return;
            }
            (void)accept_one();
        }
    }
    bool accept_one() {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        readers_.push_back(start_violation_reader(c, store_, rules_, wake_[0]));
        return true;
    }
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::shared_ptr<SandboxViolationStore> store_;
    IgnoreRules rules_;
    std::thread thread_;
    std::vector<std::thread> readers_;  // the loop's only, joined by the destructor
};

}  // namespace

// Who holds an endpoint: nobody while it waits as the spare, then the
// command that took it (a log tag is never empty). Until then its proxies
// let nothing through and ask nobody, and their refusals are recorded for
// no command.
struct EndpointHolder {
    std::mutex mu;
    std::string tag;  // the command's log tag; empty while nobody holds it

    void take(std::string command_tag) {
        std::lock_guard lock(mu);
        tag = std::move(command_tag);
    }
    bool is_taken() {
        std::lock_guard lock(mu);
        return !tag.empty();
    }
    std::string command_tag() {
        std::lock_guard lock(mu);
        return tag;
    }
};

struct CommandEndpoint {
    fs::path dir;
    core::OwnedFd dir_fd;  // the folder open: the launcher reaches the sockets through it
    fs::path tmp;  // the command's TMPDIR
    // The command's merged domain lists, which its proxies decide on.
    std::shared_ptr<SharedConfig> lists;
    std::shared_ptr<EndpointHolder> holder;
    std::unique_ptr<ProxyServer> http;
    std::unique_ptr<ProxyServer> socks;
    std::unique_ptr<ReportListener> reports;
    ~CommandEndpoint() {
        // The reports are read to their end here, so that the store holds
        // every one sent before the release when this returns; the rest goes
        // off the caller's path: the proxies stop (each stop waits for its
        // thread), then the command's folders are removed. (What a stop
        // cuts short is removed at the next start.)
        reports.reset();
        (void)core::spawn(
            [http = std::move(http), socks = std::move(socks), dir = std::move(dir), tmp = std::move(tmp)]() mutable {
                http.reset();
                socks.reset();
                std::error_code ec;
                fs::remove_all(dir, ec);
                if (!tmp.empty()) fs::remove_all(tmp, ec);
            },
            "sandbox endpoint release");
    }
};

SandboxResult<void> ensure_private_dir(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return sandbox_error(SandboxErrorKind::Io, path.string() + ": " + std::strerror(errno));
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return sandbox_error(SandboxErrorKind::InvalidConfiguration,
                             path.string() + " is not a folder of ours: " + std::strerror(errno));
    }
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0700);
    ::close(fd);
    if (!ok) return sandbox_error(SandboxErrorKind::InvalidConfiguration, path.string() + " is not owned by us");
    return {};
}

namespace {

// A command's own new folder in `path`'s parent, one of the private
// folders the start made (a new name there is ours alone, so nothing more
// is checked). A parent a cleaner of temporary folders removed is made
// again, private. A name that is there already is an error: no command
// shares another's folder.
SandboxResult<void> make_command_dir(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    if (errno == ENOENT) {
        if (auto r = ensure_private_dir(path.parent_path()); !r) return r;
        if (::mkdir(path.c_str(), 0700) == 0) return {};
    }
    return sandbox_error(SandboxErrorKind::Io, path.string() + ": " + std::strerror(errno));
}

}  // namespace

SandboxResult<fs::path> sandbox_tmpdir(const fs::path& data_dir) {
    if (auto env = core::env::get("ORVO_TMPDIR"); env && !env->empty() && core::is_valid_utf8(*env)) {
        fs::path p(*env);
        if (p.is_absolute() && ensure_private_dir(p)) return p;
        sandbox_debug_log("ORVO_TMPDIR is not a private folder of ours, using the default: " + *env, "warn");
    }
    fs::path p = data_dir / "sandbox" / "tmp";
    if (auto r = ensure_private_dir(data_dir / "sandbox"); !r) return std::unexpected(r.error());
    if (auto r = ensure_private_dir(p); !r) return std::unexpected(r.error());
    return p;
}

std::map<std::string, std::string> environment_over(const WrappedCommand& command,
                                                    std::map<std::string, std::string> base) {
    for (const auto& [name, value] : command.environment) base[name] = value;
    return base;
}

SandboxManager::SandboxManager(ManagerOptions options) : options_(std::move(options)) {}

SandboxManager::~SandboxManager() {
    wait_for_start();
    // A spare being made is waited for (it uses this manager), then the
    // spare goes as a released command's endpoint goes.
    std::shared_ptr<CommandEndpoint> spare;
    {
        std::unique_lock lock(spare_mu_);
        closing_ = true;
        spare_cv_.wait(lock, [&] { return refill_tasks_ == 0; });
        spare = std::move(spare_);
    }
}

void SandboxManager::wait_for_start() const {
    std::unique_lock lock(start_mu_);
    start_cv_.wait(lock, [&] { return !starting_; });
}

void SandboxManager::initialise_in_background(SandboxConfig config,
                                              std::function<void(const SandboxResult<void>&)> done) {
    {
        // The wait and the mark under one lock: two callers cannot both
        // find no start going and both start.
        std::unique_lock lock(start_mu_);
        start_cv_.wait(lock, [&] { return !starting_; });
        starting_ = true;
    }
    // Detached: a program that ends without destroying the manager leaves
    // no finished thread unjoined. The last thing it touches is the lock,
    // which the destructor waits on.
    std::thread([this, config = std::move(config), done = std::move(done)]() mutable {
        core::name_this_thread("sandbox start");
        auto r = initialise_now(std::move(config), nullptr, false);
        if (done) done(r);
        std::lock_guard lock(start_mu_);
        starting_ = false;
        start_cv_.notify_all();
    }).detach();
}

SandboxResult<void> SandboxManager::initialise(SandboxConfig config, std::shared_ptr<const SandboxAskCallback> ask,
                                               bool monitor) {
    wait_for_start();
    return initialise_now(std::move(config), std::move(ask), monitor);
}

SandboxResult<void> SandboxManager::initialise_now(SandboxConfig config, std::shared_ptr<const SandboxAskCallback> ask,
                                                   bool monitor) {
    if (initialised_) return {};
    config_ = std::move(config);
    ask_ = std::move(ask);
    // The search tool only earns a warning: while the login shell's PATH is
    // still coming, it is looked for once the PATH is there, in the
    // background, so that the start does not wait for the shell.
    const bool path_coming = core::env::pending("PATH");
    auto report = path_coming ? check_required_dependencies(options_.launcher)
                              : check_sandbox_dependencies(config_, options_.launcher);
    if (path_coming) {
        (void)core::spawn(
            [config = config_] {
                if (auto missing = missing_search_tool(config)) log().warn(*missing);
            },
            "sandbox search tool check");
    }
    if (!report.errors.empty()) {
        std::string joined;
        for (const auto& e : report.errors) joined += (joined.empty() ? "" : ", ") + e;
        return sandbox_error(SandboxErrorKind::DependencyNotAvailable, joined);
    }
    bwrap_ = *find_executable("bwrap");
    for (const auto& w : report.warnings) log().warn(w);
    auto tmp = sandbox_tmpdir(options_.data_dir);
    if (!tmp) return std::unexpected(tmp.error());
    tmpdir_ = *tmp;
    own_tmp_root_ = tmpdir_ == options_.data_dir / "sandbox" / "tmp";
    run_dir_ = options_.data_dir / "sandbox" / "run";
    if (auto r = ensure_private_dir(run_dir_); !r) return r;
    // Endpoints and temporary folders a crashed earlier run left behind
    // (a temporary root the user chose is not ours to empty).
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(run_dir_, ec)) fs::remove_all(entry.path(), ec);
    if (own_tmp_root_) {
        for (const auto& entry : fs::directory_iterator(tmpdir_, ec)) fs::remove_all(entry.path(), ec);
    }
    if (auto probe = probe_with_mask_layers(); !probe) return probe;
    // The write-refusal reports come from each command's launcher; there is
    // no system log to follow here.
    if (monitor) sandbox_debug_log("Started macOS sandbox log monitor");

    auto shared = make_shared_config(*config_);
    user_lists_ = shared;
    std::unique_ptr<ProxyServer> http, socks;
    std::optional<std::uint16_t> http_port, socks_port;
    if (config_->http_proxy_port) {
        sandbox_debug_log("Using external HTTP proxy on port " + std::to_string(*config_->http_proxy_port));
        http_port = config_->http_proxy_port;
    } else {
        auto s = ProxyServer::start_tcp(ProxyKind::Http, NetworkFilter(shared, ask_));
        if (!s) return sandbox_error(SandboxErrorKind::ProxyServerError, s.error());
        http = std::move(*s);
        http_port = http->port();
    }
    if (config_->socks_proxy_port) {
        sandbox_debug_log("Using external SOCKS proxy on port " + std::to_string(*config_->socks_proxy_port));
        socks_port = config_->socks_proxy_port;
    } else {
        // A failure here drops the HTTP proxy started above.
        auto s = ProxyServer::start_tcp(ProxyKind::Socks, NetworkFilter(shared, ask_));
        if (!s) return sandbox_error(SandboxErrorKind::ProxyServerError, s.error());
        socks = std::move(*s);
        socks_port = socks->port();
    }
    if (http) http_ = std::move(http);
    if (socks) socks_ = std::move(socks);
    http_port_ = http_port;
    socks_port_ = socks_port;
    if (::geteuid() == 0) root_only_ = std::make_unique<UnreadableEntries>("/etc");
    initialised_ = true;
    sandbox_debug_log("Network infrastructure initialized");
    return {};
}

SandboxResult<void> SandboxManager::probe_with_mask_layers() {
    // The layers are probed along with bubblewrap itself: an overlay over a
    // folder of ours. Without them (a bubblewrap or a kernel that mounts no
    // overlay here) the folders holding denied paths are rebuilt instead.
    auto layers = MaskLayers::create(MaskLayers::default_parent());
    const fs::path lower = run_dir_ / "overlay-probe";
    std::vector<std::string> overlay;
    if (layers && ::mkdir(lower.c_str(), 0700) == 0) {
        if (auto layer = layers->layer_for(lower.string(), {{"x", MaskedKind::Missing}}))
            overlay = {"--overlay-src", lower.string(), "--overlay-src", layer->path, "--ro-overlay", lower.string()};
    }
    auto probe = probe_bubblewrap(bwrap_, overlay);
    if (!probe && !overlay.empty()) {
        overlay.clear();
        probe = probe_bubblewrap(bwrap_);
        if (probe) sandbox_debug_log("overlay mounts are not available, folders holding denied paths are rebuilt");
    }
    std::error_code ec;
    fs::remove(lower, ec);
    if (!probe) return probe;
    if (!overlay.empty()) mask_layers_ = std::move(layers);
    return {};
}

void SandboxManager::add_private_areas(WrapPlan& plan) const {
    // The data directory (logs, settings, the database, every skill's
    // storage and runs, other commands' folders) and the temporary root
    // when it lives elsewhere.
    // (An empty data directory path is the working folder.)
    const auto real = [](const fs::path& p) {
        std::error_code ec;
        const fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
        return ec ? std::string() : c.string();
    };
    for (const fs::path& p : {options_.data_dir, tmpdir_}) {
        if (auto c = real(p); !c.empty()) plan.hidden_dirs.push_back(std::move(c));
    }
    if (auto c = real(options_.data_dir / kRuntimesFolder); !c.empty()) plan.visible.push_back(std::move(c));
    // The masking layers list what is denied where.
    if (mask_layers_) {
        if (auto c = real(mask_layers_->path()); !c.empty()) plan.hidden_dirs.push_back(std::move(c));
    }
    const std::string home = home_directory();
    if (auto root = root_home_to_hide(home)) plan.hidden_dirs.push_back(*root);
    auto& deny = plan.restrictions.read_deny;
    for (auto& p : home_secret_paths(home)) deny.push_back(std::move(p));
    if (root_only_)
        for (auto& p : root_only_->get()) deny.push_back(std::move(p));
}

SandboxResult<WrappedCommand> SandboxManager::wrap_command(std::string_view command,
                                                           std::optional<std::string_view> shell,
                                                           const std::optional<SandboxConfig>& custom,
                                                           const fs::path& cwd) const {
    if (!initialised()) {
        return sandbox_error(SandboxErrorKind::InitializationFailed, "the sandbox is not running");
    }
    const std::string shell_name(shell.value_or("bash"));
    auto shell_path = find_executable(shell_name);
    if (!shell_path) return sandbox_error(SandboxErrorKind::ShellNotFound, shell_name);
    WrapPlan plan;
    plan.shell = *shell_path;
    plan.command = std::string(command);
    return wrap(std::move(plan), custom, cwd);
}

SandboxResult<WrappedCommand> SandboxManager::wrap_program(const std::vector<std::string>& argv,
                                                           const std::optional<SandboxConfig>& custom,
                                                           const fs::path& cwd, const fs::path& tmpdir) const {
    if (!initialised()) {
        return sandbox_error(SandboxErrorKind::InitializationFailed, "the sandbox is not running");
    }
    if (argv.empty() || argv.front().empty())
        return sandbox_error(SandboxErrorKind::InvalidConfiguration, "no program to start");
    if (!tmpdir.empty()) {
        // It is bound into the sandbox by its name: a folder of ours, named
        // by an absolute path, and no link (whose target would be bound).
        struct stat st;
        if (!tmpdir.is_absolute() || ::lstat(tmpdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            return sandbox_error(SandboxErrorKind::InvalidConfiguration,
                                 tmpdir.string() + " is not a folder of ours for the command's temporary files");
    }
    WrapPlan plan;
    plan.program = argv;
    plan.command = join_command_line(argv);
    if (own_tmp_root_) plan.tmpdir = tmpdir.string();
    return wrap(std::move(plan), custom, cwd);
}

SandboxResult<WrappedCommand> SandboxManager::wrap(WrapPlan plan, const std::optional<SandboxConfig>& custom,
                                                   const fs::path& cwd) const {
    const std::string& command = plan.command;
    WrappedCommand out;
    out.tag = make_log_tag(command);
    out.encoded_command = encode_command(command);

    // The command's endpoint (made ahead when a spare is ready) and its own
    // TMPDIR, both removed with the endpoint.
    auto taken = take_endpoint();
    if (!taken) return std::unexpected(taken.error());
    std::shared_ptr<CommandEndpoint> endpoint = std::move(*taken);
    if (plan.tmpdir.empty()) {
        endpoint->tmp = tmpdir_ / endpoint->dir.filename();
        if (auto r = make_command_dir(endpoint->tmp); !r) {
            endpoint->tmp.clear();
            return std::unexpected(r.error());
        }
        out.tmpdir = endpoint->tmp.string();
    } else {
        out.tmpdir = plan.tmpdir;
    }

    plan.restrictions = merge_restrictions(custom, config_, http_port_, socks_port_, out.tmpdir);
    plan.bwrap = bwrap_;
    plan.launcher = options_.launcher.string();
    std::error_code ec;
    plan.cwd = cwd.empty() ? fs::current_path(ec).string() : cwd.string();
    plan.tmpdir = out.tmpdir;
    plan.tag = out.tag;
    plan.endpoint_root = run_dir_.string();
    plan.endpoint_dir = endpoint->dir.string();
    if (mask_layers_) {
        plan.mask_layer = [layers = mask_layers_.get()](const std::string& folder,
                                                        const std::vector<MaskedName>& names) {
            return layers->layer_for_tree(folder, names);
        };
    }
    const bool configured_read_deny = !plan.restrictions.read_deny.empty();
    add_private_areas(plan);

    {
        std::lock_guard lock(endpoint->lists->mu);
        endpoint->lists->config.allowed_domains = plan.restrictions.allowed_domains;
        endpoint->lists->config.denied_domains = plan.restrictions.denied_domains;
    }
    endpoint->holder->take(out.tag);
    // The launcher reaches the endpoint through its descriptor, so the
    // sandbox mounts nothing of it and the names are the folder's own.
    plan.endpoint_fd = kEndpointFd;
    out.inherited_fds = {endpoint->dir_fd.get()};
    if (plan.restrictions.network_restricted) {
        plan.http_socket = kHttpSocket;
        plan.socks_socket = kSocksSocket;
    }
    plan.report_socket = kReportSocket;

    out.argv = {"env"};
    for (auto& e :
         sandbox_environment(out.tmpdir, plan.restrictions.http_proxy_port, plan.restrictions.socks_proxy_port)) {
        const auto eq = e.find('=');
        out.environment.emplace_back(e.substr(0, eq), e.substr(eq + 1));
        out.argv.push_back(std::move(e));
    }
    out.program_argv.push_back(bwrap_);
    for (auto& w : build_bwrap_arguments(plan)) out.program_argv.push_back(std::move(w));
    out.argv.insert(out.argv.end(), out.program_argv.begin(), out.program_argv.end());
    out.command_line =
        join_command_line(out.argv) + " " + std::to_string(kEndpointFd) + "<" + shell_quote(plan.endpoint_dir);
    out.endpoint = std::move(endpoint);

    const bool network = plan.restrictions.http_proxy_port || plan.restrictions.socks_proxy_port;
    sandbox_debug_log(std::string("[Sandbox macOS] Applied restrictions - network: ") + (network ? "true" : "false") +
                      ", read: " + (configured_read_deny ? "deny" : "none") + ", write: allow-only");
    return out;
}

SandboxResult<std::shared_ptr<CommandEndpoint>> SandboxManager::make_endpoint() const {
    auto endpoint = std::make_shared<CommandEndpoint>();
    endpoint->dir = run_dir_ / core::random_hex(12);
    if (auto r = make_command_dir(endpoint->dir); !r) return std::unexpected(r.error());
    endpoint->dir_fd = core::OwnedFd(::open(endpoint->dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!endpoint->dir_fd)
        return sandbox_error(SandboxErrorKind::Io, endpoint->dir.string() + ": " + std::strerror(errno));
    endpoint->lists = make_shared_config({});
    endpoint->holder = std::make_shared<EndpointHolder>();
    const IgnoreRules rules = prepare_ignore_rules(config_ ? config_->ignore_violations : std::nullopt);
    std::shared_ptr<const SandboxAskCallback> ask;
    if (ask_) {
        ask = std::make_shared<const SandboxAskCallback>(
            [holder = endpoint->holder, ask = ask_](const NetworkRequest& request) {
                return holder->is_taken() && (*ask) && (*ask)(request);
            });
    }
    RefusalHook hook = [store = store_, rules, holder = endpoint->holder](const std::string& host, std::uint16_t port) {
        const std::string tag = holder->command_tag();
        if (tag.empty()) return;
        if (auto v = parse_violation_line(network_violation_line(host, port, tag), rules)) store->record(std::move(*v));
    };
    auto http = ProxyServer::start_unix(ProxyKind::Http, NetworkFilter(endpoint->lists, ask, user_lists_),
                                        endpoint->dir / kHttpSocket, hook);
    if (!http) return sandbox_error(SandboxErrorKind::NetworkBridgeFailed, http.error());
    endpoint->http = std::move(*http);
    auto socks = ProxyServer::start_unix(ProxyKind::Socks, NetworkFilter(endpoint->lists, ask, user_lists_),
                                         endpoint->dir / kSocksSocket, hook);
    if (!socks) return sandbox_error(SandboxErrorKind::NetworkBridgeFailed, socks.error());
    endpoint->socks = std::move(*socks);
    std::string error;
    endpoint->reports = ReportListener::start(endpoint->dir / kReportSocket, store_, rules, error);
    if (!endpoint->reports) return sandbox_error(SandboxErrorKind::NetworkBridgeFailed, error);
    return endpoint;
}

SandboxResult<std::shared_ptr<CommandEndpoint>> SandboxManager::take_endpoint() const {
    std::shared_ptr<CommandEndpoint> spare;
    bool refill = false;
    {
        std::lock_guard lock(spare_mu_);
        spare = std::move(spare_);
        if (refill_tasks_ == 0 && !closing_) {
            ++refill_tasks_;
            refill = true;
        }
    }
    if (refill) {
        // The next command's endpoint is made while this one runs. The task
        // is counted out when it is destroyed, whether it ran or the pool
        // refused it (at the program's exit): the destructor waits for that.
        struct Done {
            const SandboxManager* manager;
            explicit Done(const SandboxManager* m) : manager(m) {}
            Done(Done&& o) noexcept : manager(std::exchange(o.manager, nullptr)) {}
            ~Done() {
                if (!manager) return;
                std::lock_guard lock(manager->spare_mu_);
                --manager->refill_tasks_;
                manager->spare_cv_.notify_all();
            }
        };
        (void)core::spawn(
            [this, done = Done(this)] {
                auto made = make_endpoint();
                if (!made) sandbox_debug_log("no spare endpoint: " + made.error().message());
                std::lock_guard lock(spare_mu_);
                if (made && !closing_) spare_ = std::move(*made);
            },
            "sandbox spare endpoint");
    }
    // A spare whose folder went meanwhile (a cleaner of temporary folders)
    // is dropped for a new one.
    struct stat st;
    if (spare && ::lstat((spare->dir / kReportSocket).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return spare;
    return make_endpoint();
}

std::string SandboxManager::annotate_stderr_with_violations(std::string_view command,
                                                            std::string_view stderr_text) const {
    std::string out(stderr_text);
    if (!config()) return out;
    const auto found = store_->for_encoded_command(encode_command(command));
    if (found.empty()) return out;
    out += "\n<sandbox_violations>\n";
    for (const auto& v : found) out += v.line + "\n";
    out += "</sandbox_violations>";
    return out;
}

}  // namespace orvo::sandbox
