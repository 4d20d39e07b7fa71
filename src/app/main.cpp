// Process entry. `orvo --version` prints the version and stops, `orvo
// --help` (or -h) its usage and stops. An argument that begins
// "chrome-extension://" asks for the browser relay. Every other start prepares the process (private file modes, environment, logging,
// crash hook, configuration, settings, data directories), hands over to a
// running instance if there is one, runs the server on its own thread,
// waits until it answers and gives the main thread to the shell.
//
// Exit statuses: 0 after an orderly shutdown or when another instance
// already serves; 1 when the server could not serve (the reason is logged)
// and when the relay fails; 101 when preparing failed.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/crash.h"
#include "app/dotenv.h"
#include "app/identity.h"
#include "app/logging.h"
#include "app/secret_env.h"
#include "app/server_thread.h"
#include "app/shell.h"
#include "browser/native_relay.h"
#include "config/cli_tools.h"
#include "config/config.h"
#include "config/data_dir.h"
#include "config/mcp_api_key.h"
#include "config/settings.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "server/startup/shutdown.h"

namespace {

constexpr std::string_view kRelayPrefix = "chrome-extension://";
constexpr int kExitRelayFailed = 1;

const orvo::core::Logger& app_log() {
    static const orvo::core::Logger log("orvo");
    return log;
}

// Descriptors that libraries opened during preparation (the log file among
// them) are marked close-on-exec, so that no child ever inherits them.
void mark_open_descriptors_cloexec() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        if (fd <= STDERR_FILENO) continue;
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

bool relay_requested(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with(kRelayPrefix)) return true;
    }
    return false;
}

// The browser relay: nothing of the application starts. Its port is the
// server's (ORVO_PORT, else the default), its secret the data directory's.
// Standard output belongs to the relay's frames: diagnostics go to stderr.
[[noreturn]] void run_relay_mode() {
    std::signal(SIGPIPE, SIG_IGN);
    orvo::browser::RelayOptions options;
    options.secret = orvo::config::read_extension_secret().value_or("");
    if (auto config = orvo::config::load_config()) options.port = config->Port;
    auto status = orvo::browser::run_relay(std::move(options));
    if (!status) std::fprintf(stderr, "[orvo-relay] error: %s\n", status.error().c_str());
    std::fflush(stderr);
    // The direction still running may be blocked reading: end the process
    // without waiting for it.
    std::_Exit(status ? *status : kExitRelayFailed);
}

}  // namespace

namespace {

// glibc gives every thread that allocates while the others hold their
// arenas an arena of its own, up to eight per core; with the program's many
// short-lived threads that made dozens of arenas, each keeping freed memory
// of its own, and the resident size grew with every chat. Two arenas hold
// it near the live set (one alone kept about 3 MB less under constant chats
// but cost chats per second, every allocating thread then sharing one lock).
//
// Left to itself glibc also raises its mmap threshold to the largest block
// freed so far (up to 32 MB), and the trim threshold with it: after one
// large request or answer has come and gone, every later block of that size
// is carved from the heap, where its pages stay once it is freed. Fixed
// thresholds keep blocks of 256 KiB and more in mappings of their own, given
// back when freed, and trim a free heap top past 512 KiB.
//
// MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_ and MALLOC_TRIM_THRESHOLD_, when
// set, are left to decide.
void tune_malloc() {
    if (!std::getenv("MALLOC_ARENA_MAX")) (void)::mallopt(M_ARENA_MAX, 2);
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    if (!std::getenv("MALLOC_TRIM_THRESHOLD_")) (void)::mallopt(M_TRIM_THRESHOLD, 512 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    namespace app = orvo::app;
    // Before any thread starts, so that each finds the settings.
    tune_malloc();
    // Everything the program creates from here on is its user's alone
    // (folders 0700, files 0600); the programs it runs keep the mask it was
    // started with.
    orvo::core::set_child_umask(::umask(077));
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("%s %s\n", app::kProductName.data(), app::kVersion.data());
            return 0;
        }
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf(
                "Usage: orvo [--version] [--help]\n"
                "\n"
                "Starts %s: the desktop window and its local server.\n"
                "\n"
                "  --version   print the version and exit\n"
                "  -h, --help  print this help and exit\n",
                app::kProductName.data());
            return 0;
        }
    }
    if (relay_requested(argc, argv)) run_relay_mode();

    std::signal(SIGPIPE, SIG_IGN);
    // Before any other thread exists: every thread inherits the mask, so the
    // termination signals reach only the server's shutdown wait.
    orvo::server::block_termination_signals();

    app::load_dotenv();
    // Our keys and tokens leave the environment before any thread or child
    // starts; the code that needs them still reads them by name.
    app::withhold_own_secret_variables();
    app::init_logging();
    app::install_crash_hook();
    // A termination signal ends the program in every step of the start-up,
    // even one that waits on a peer.
    orvo::server::watch_termination_signals();
    app_log().info("orvo starting", {{"version", app::kVersion}});
    // The login shell's PATH is read in the background, while the server
    // starts; it is needed before the first child starts (the tool detection
    // waits for it), not before the first answer. It is kept in core::env,
    // so the process environment is not changed under other threads.
    orvo::config::start_path_extension_from_login_shell();

    // The files a first start makes are flushed to disk once the server
    // listens, not one by one before it can answer.
    orvo::core::defer_first_file_flushes();
    auto config = orvo::config::load_config();
    if (!config) app::fatal("failed to load config: " + config.error().debug_string());
    auto settings = orvo::config::load_settings();
    if (!settings) app::fatal("failed to load settings: " + settings.error().debug_string());
    config->Auth.AccessSecret = settings->accessSecret;
    config->Auth.AccessExpire = settings->accessExpire;
    config->Auth.RefreshTokenExpire = settings->refreshTokenExpire;
    auto data_dir = orvo::config::ensure_data_dir();
    if (!data_dir) app::fatal("failed to create data directory: " + data_dir.error().debug_string());
    // The MCP endpoint's key, from the variable withheld above (or the key
    // file); no child ever inherits it.
    (void)orvo::config::take_process_mcp_api_key(*data_dir);
    // Earlier versions left these readable by every user of the machine.
    for (const auto& failure : orvo::config::restrict_private_modes(config->Database.SQLitePath)) {
        app_log().warn("could not make a data file private", {{"error", failure}});
    }

    const std::string host = app::probe_host(config->Host);
    const std::uint16_t port = config->Port;

    // A second launch hands over before anything of the server's start-up
    // touches the data directory the running instance works in: on a
    // display through the session bus (the running instance shows its
    // window), else through the running server's /health.
    app::ShellContext shell_ctx{
        .host = host, .port = port, .tray_links = {config->App.DocsURL, config->App.FeedbackURL}};
    if (app::claim_window_shell(shell_ctx) == app::InstanceClaim::handed_over) {
        app_log().info("Orvo is already running; its window was brought forward");
        orvo::core::flush_logs();
        std::_Exit(0);
    }
    if (auto running = app::probe_health(host, port, std::chrono::milliseconds(2000))) {
        app_log().info("Orvo is already running; this launch hands over to it",
                       {{"url", "http://" + host + ":" + std::to_string(port)}, {"version", running->version}});
        orvo::core::flush_logs();
        std::_Exit(0);
    }

    mark_open_descriptors_cloexec();
    try {
        app::start_server_thread(std::move(*config));
    } catch (const std::system_error& e) {
        app::fatal(e.what());
    }

    shell_ctx.server_ready = app::wait_for_server(host, port);

    auto shell = app::build_shell(shell_ctx);
    if (!shell) app::fatal("error while building Orvo desktop: " + shell.error().debug_string());
    (*shell)->run();
}
