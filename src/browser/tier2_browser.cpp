#include "browser/tier2_browser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/browser_errors.h"
#include "browser/cdp_message.h"
#include "core/env.h"
#include "core/log.h"
#include "core/proc_stat.h"
#include "net/http_client.h"
#include "net/socket_util.h"
#include "net/ws_client.h"

namespace orvo::browser {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_browser::cdp_bridge");
    return l;
}

using namespace std::chrono_literals;

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::exists(p, ec);
}

std::optional<std::filesystem::path> own_executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

// The browser's temporary folder, where it makes its sockets: a Unix
// socket's path holds at most 107 bytes, so the folder is a short one of
// our own under /tmp (not inside the data folder, whose path may be long),
// made 0700 by mkdtemp and checked to be ours before use. It goes, with
// what a killed browser left in it, when the browser's state goes.
class SocketDir {
public:
    static std::expected<SocketDir, std::string> create() {
        std::string pattern = "/tmp/orvo-browser-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::unexpected("cannot create the browser's socket folder: " +
                                   std::error_code(errno, std::system_category()).message());
        SocketDir dir(pattern);
        struct stat st{};
        if (::lstat(pattern.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 077) != 0)
            return std::unexpected("the browser's socket folder " + pattern + " is not private to this user");
        return dir;
    }
    SocketDir(SocketDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    SocketDir& operator=(SocketDir&&) = delete;
    ~SocketDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit SocketDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// What a launch gives the browser: its profile folder (0700) and, for its
// standard error, logs/velkin.log (0600, appended to), else /dev/null.
struct LaunchFiles {
    std::filesystem::path profile;
    core::OwnedFd log_fd;
    core::OwnedFd null_fd;
};

LaunchFiles prepare_launch_files(const std::filesystem::path& data_dir, const char* profile_name) {
    LaunchFiles files;
    files.profile = data_dir / profile_name;
    std::error_code ec;
    std::filesystem::create_directories(files.profile, ec);
    std::filesystem::permissions(files.profile, std::filesystem::perms::owner_all, ec);
    std::filesystem::create_directories(data_dir / "logs", ec);
    const auto log_path = data_dir / "logs" / "velkin.log";
    files.log_fd = core::OwnedFd(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (files.log_fd) ::fchmod(files.log_fd.get(), 0600);
    files.null_fd = core::OwnedFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    return files;
}

}  // namespace

std::optional<std::filesystem::path> find_builtin_browser(const std::filesystem::path& data_dir) {
    if (auto v = core::env::get("VELKIN_BIN"); v && path_exists(*v)) return std::filesystem::path(*v);
    if (auto dir = own_executable_dir(); dir && path_exists(*dir / "velkin")) return *dir / "velkin";
    if (path_exists(data_dir / "bin" / "velkin")) return data_dir / "bin" / "velkin";
    std::string path = core::env::get_or("PATH", "");
    if (auto found = core::find_executable("velkin", path)) return found;
    static constexpr std::array<std::string_view, 4> kChromium = {"chromium", "chromium-browser", "google-chrome",
                                                                  "google-chrome-stable"};
    for (auto name : kChromium) {
        if (auto found = core::find_executable(name, path)) return found;
    }
    return std::nullopt;
}

class BrowserState {
public:
    BrowserState(core::ChildProcess child, std::unique_ptr<CdpTransport> transport, SocketDir sockets)
        : child(std::move(child)), conn(std::make_unique<CdpConnection>(std::move(transport))),
          sockets(std::move(sockets)) {}
    ~BrowserState() {
        child.signal_group(SIGKILL);
        conn.reset();
    }

    // The connection works and the browser process has not ended (its
    // pipe may stay open a moment longer in a helper process).
    bool usable() {
        if (!conn->alive()) return false;
        auto ended = child.wait(std::chrono::milliseconds(0));
        return ended && !*ended && !main_thread_ended(child.pid());
    }

    // A killed browser's main thread shows as a zombie while its other
    // threads still wind down (and hold the pipe open a little longer).
    static bool main_thread_ended(int pid) {
        const auto stat = core::read_proc_stat(pid);
        return !stat || stat->state == 'Z' || stat->state == 'X';
    }

    core::ChildProcess child;
    std::unique_ptr<CdpConnection> conn;
    SocketDir sockets;  // removed after the browser is killed
    std::mutex pages_mu;
    std::map<std::string, CdpPage, std::less<>> pages;
};

Tier2Browser::Tier2Browser(std::filesystem::path binary, std::filesystem::path data_dir)
    : binary_(std::move(binary)), data_dir_(std::move(data_dir)) {}

Tier2Browser::~Tier2Browser() { reset(); }

CdpConnection& Tier2Browser::connection(BrowserState& state) { return *state.conn; }

CdpResult<core::JsonValue> Tier2Browser::call(BrowserState& state, const CdpPage& page, std::string_view method,
                                              const nlohmann::json& params, std::chrono::milliseconds timeout) {
    return state.conn->call(method, params, page.session_id, timeout);
}

void Tier2Browser::reset() {
    std::shared_ptr<BrowserState> old;
    {
        std::lock_guard lock(state_mu_);
        old = std::move(state_);
    }
}

std::expected<std::shared_ptr<BrowserState>, BrowserError> Tier2Browser::ensure_browser() {
    std::lock_guard lock(state_mu_);
    if (state_ && state_->usable()) return state_;
    if (state_) {
        log().warn("Velkin CDP connection dead — relaunching tier-2 browser");
        state_.reset();
    }
    auto launched = launch();
    if (!launched) return std::unexpected(launched.error());
    state_ = *launched;
    return state_;
}

std::expected<std::shared_ptr<BrowserState>, BrowserError> Tier2Browser::launch() {
    if (binary_.filename().native().starts_with("velkin")) return launch_velkin();
    auto files = prepare_launch_files(data_dir_, "browser-profile");
    const auto& profile = files.profile;
    auto sockets = SocketDir::create();
    if (!sockets) return std::unexpected(other_error("failed to launch velkin: " + sockets.error()));

    int to_browser[2], from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0) {
        return std::unexpected(other_error("failed to launch velkin: " + std::error_code(errno, std::system_category()).message()));
    }
    core::OwnedFd to_r(to_browser[0]), to_w(to_browser[1]);
    if (::pipe2(from_browser, O_CLOEXEC) != 0) {
        return std::unexpected(other_error("failed to launch velkin: " + std::error_code(errno, std::system_category()).message()));
    }
    core::OwnedFd from_r(from_browser[0]), from_w(from_browser[1]);

    core::SpawnOptions opts;
    opts.program = binary_;
    opts.args = {"--headless=new",
                 "--remote-debugging-pipe",
                 "--user-data-dir=" + profile.string(),
                 "--no-first-run",
                 "--no-default-browser-check",
                 "--disable-gpu",
                 "--disable-extensions",
                 "--disable-background-networking",
                 "--disable-sync",
                 "--disable-dev-shm-usage",
                 "--mute-audio",
                 "about:blank"};
    if (::geteuid() == 0) {
        log().info("running the built-in browser without its sandbox (the program runs as root)");
        opts.args.insert(opts.args.begin(), "--no-sandbox");
    }
    opts.env = core::allowlisted_environment();
    opts.env["TMPDIR"] = sockets->path().string();
    opts.extra_fds = {to_r.get(), from_w.get()};
    opts.stdout_fd = files.null_fd.get();
    opts.stderr_fd = files.log_fd ? files.log_fd.get() : files.null_fd.get();
    log().info("launching Velkin (CDP tier-2)", {{"binary", binary_.string()}});
    auto child = core::spawn_process(opts);
    if (!child) return std::unexpected(other_error("failed to launch velkin: " + child.error().message()));
    to_r.reset();
    from_w.reset();
    child->take_stdin().reset();
    auto state = std::make_shared<BrowserState>(std::move(*child), pipe_transport(std::move(to_w), std::move(from_r)),
                                                std::move(*sockets));

    // Ready once it answers on the pipe: 2 s per probe, 15 s in all.
    auto start = std::chrono::steady_clock::now();
    while (true) {
        auto r = state->conn->call("Browser.getVersion", nlohmann::json::object(), "", 2s);
        if (r) break;
        if (!state->conn->alive())
            return std::unexpected(make_error(BrowserErrorKind::CdpConnection, r.error().message));
        if (std::chrono::steady_clock::now() - start > 15s) {
            return std::unexpected(make_error(BrowserErrorKind::Timeout, "velkin CDP not ready in time"));
        }
        std::this_thread::sleep_for(150ms);
    }
    log().info("Velkin connected over CDP");
    return state;
}

// Velkin offers its DevTools protocol on a loopback port of its own: the
// port is chosen here, its HTTP side probed until it answers, then the
// WebSocket it names (on that same port, nothing else) is opened.
std::expected<std::shared_ptr<BrowserState>, BrowserError> Tier2Browser::launch_velkin() {
    auto port = net::pick_loopback_port();
    if (!port) return std::unexpected(other_error("no free port: " + port.error()));
    log().info("launching Velkin (CDP tier-2)", {{"port", *port}, {"binary", binary_.string()}});
    auto files = prepare_launch_files(data_dir_, "velkin-profile");
    const auto& profile = files.profile;
    auto sockets = SocketDir::create();
    if (!sockets) return std::unexpected(other_error("failed to launch velkin: " + sockets.error()));

    core::SpawnOptions opts;
    opts.program = binary_;
    opts.args = {"serve", "--host", "127.0.0.1", "--port", std::to_string(*port), "--stealth", "--storage-dir",
                 profile.string()};
    opts.env = core::allowlisted_environment();
    opts.env["RUST_LOG"] = "velkin=info,velkin_cdp=info";
    opts.env["TMPDIR"] = sockets->path().string();
    opts.stdout_fd = files.null_fd.get();
    opts.stderr_fd = files.log_fd ? files.log_fd.get() : files.null_fd.get();
    auto child = core::spawn_process(opts);
    if (!child) return std::unexpected(other_error("failed to launch velkin: " + child.error().message()));
    // Until it is handed to the state, a failure drops the child, which
    // kills its group.
    child->take_stdin().reset();

    const std::string base = "http://127.0.0.1:" + std::to_string(*port);
    net::HttpClient http({.connect_timeout = 2s, .timeout = 2s, .follow_redirects = false, .use_env_proxy = false});
    std::optional<net::HttpResponse> version;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        if (auto r = http.get(base + "/json/version"); r && r->ok()) {
            version = std::move(*r);
            break;
        }
        if (std::chrono::steady_clock::now() - start > 15s)
            return std::unexpected(make_error(BrowserErrorKind::Timeout, "velkin CDP not ready in time"));
        std::this_thread::sleep_for(150ms);
    }
    auto ws_url = devtools_socket_url(version->body, *port);
    if (!ws_url) return std::unexpected(make_error(BrowserErrorKind::CdpConnection, ws_url.error()));
    net::WsClientOptions ws_options;
    ws_options.connect_timeout = 5s;
    ws_options.max_message_bytes = CdpFrameSplitter::kMaxFrameBytes;
    auto ws = net::WsClient::connect(*ws_url, ws_options);
    if (!ws) return std::unexpected(make_error(BrowserErrorKind::CdpConnection, ws.error().message));
    auto state =
        std::make_shared<BrowserState>(std::move(*child), websocket_transport(std::move(*ws)), std::move(*sockets));
    log().info("Velkin connected over CDP");
    return state;
}

std::expected<std::pair<std::shared_ptr<BrowserState>, CdpPage>, BrowserError> Tier2Browser::page_for_session(
    const std::string& session_key) {
    auto state = ensure_browser();
    if (!state) return std::unexpected(state.error());
    auto& s = **state;
    {
        std::lock_guard lock(s.pages_mu);
        if (auto it = s.pages.find(session_key); it != s.pages.end()) return std::pair{*state, it->second};
    }
    auto fail = [&](const CdpCallError& err) -> BrowserError {
        reset();
        if (err.is(CdpCallError::Kind::TimedOut))
            return make_error(BrowserErrorKind::Timeout, "cdp new_page timed out — recycled the built-in browser, retry");
        return other_error("cdp new_page: " + err.message);
    };
    auto created = s.conn->call("Target.createTarget", {{"url", "about:blank"}}, "", 30s);
    if (!created) return std::unexpected(fail(created.error()));
    CdpPage page;
    page.target_id = (*created)->value("targetId", "");
    auto attached = s.conn->call("Target.attachToTarget", {{"targetId", page.target_id}, {"flatten", true}}, "", 30s);
    if (!attached) return std::unexpected(fail(attached.error()));
    page.session_id = (*attached)->value("sessionId", "");
    auto enabled = s.conn->call("Page.enable", nlohmann::json::object(), page.session_id, 30s);
    if (!enabled) return std::unexpected(fail(enabled.error()));
    {
        std::lock_guard lock(s.pages_mu);
        s.pages[session_key] = page;
    }
    return std::pair{*state, page};
}

void Tier2Browser::close_session_page(const std::string& session_key) {
    std::shared_ptr<BrowserState> state;
    {
        std::lock_guard lock(state_mu_);
        state = state_;
    }
    if (!state) return;
    std::optional<CdpPage> page;
    {
        std::lock_guard lock(state->pages_mu);
        if (auto it = state->pages.find(session_key); it != state->pages.end()) {
            page = it->second;
            state->pages.erase(it);
        }
    }
    if (page) (void)state->conn->call("Target.closeTarget", {{"targetId", page->target_id}}, "", 5s);
}

std::optional<std::pair<double, double>> Tier2Browser::mouse_position(const std::string& session_key) const {
    std::lock_guard lock(mouse_mu_);
    if (auto it = mouse_.find(session_key); it != mouse_.end()) return it->second;
    return std::nullopt;
}

void Tier2Browser::set_mouse_position(const std::string& session_key, std::pair<double, double> p) {
    std::lock_guard lock(mouse_mu_);
    mouse_[session_key] = p;
}

}  // namespace orvo::browser
