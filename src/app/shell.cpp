#include "app/shell.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/desktop_host.h"
#include "app/idle_trim.h"
#include "app/shell_module.h"
#include "core/env.h"
#include "core/log.h"
#include "platform/file_dialogs.h"
#include "platform/program_module.h"

namespace orvo::app {


namespace {

constexpr std::chrono::seconds kStartUpSettle{3};
// The scheduler's and the heartbeat's first passes (recovery, the tuning
// pass, the heartbeat's seed) start 10 s and 15 s after the server: what
// they touch once goes back after them too.
constexpr std::chrono::seconds kFirstPassesSettle{20};

const core::Logger& app_log() {
    static const core::Logger log("orvo");
    return log;
}

// What it left resident.
std::size_t release_memory() {
    auto trimmed = release_idle_memory();
    app_log().debug("idle memory released", {{"mappings", trimmed.mappings}, {"resident_bytes", trimmed.bytes}});
    return resident_bytes();
}

// What start-up touched once goes back when the start-up's own background
// work has had time to end; later, what chats and tasks leave behind (free
// heap pages, touched code) goes back each time the work pauses, and every
// few seconds while work or the idle program's timers keep adding to it.
// Never returns.
[[noreturn]] void hand_back_memory() {
    std::this_thread::sleep_for(kStartUpSettle);
    release_memory();
    std::this_thread::sleep_for(kFirstPassesSettle - kStartUpSettle);
    GrowthSinceRelease growth(release_memory(), GrowthSinceRelease::Clock::now());
    QuietSpell spell(process_cpu_time());
    for (;;) {
        std::this_thread::sleep_for(QuietSpell::kPoll);
        const auto now = GrowthSinceRelease::Clock::now();
        if (spell.poll(process_cpu_time()) || growth.poll(resident_bytes(), now)) {
            growth.released(release_memory(), now);
        }
    }
}

class HeadlessShell final : public Shell {
public:
    explicit HeadlessShell(ShellContext ctx) : ctx_(std::move(ctx)) {}

    [[noreturn]] void run() override {
        std::string host = ctx_.host.find(':') != std::string::npos ? "[" + ctx_.host + "]" : ctx_.host;
        app_log().info("serving headless", {{"url", "http://" + host + ":" + std::to_string(ctx_.port)}});
        // The termination signals are blocked on this thread and taken by
        // the server's shutdown wait; the server thread ends the process.
        hand_back_memory();
    }

private:
    ShellContext ctx_;
};

}  // namespace

// The loaded module with its host; both live as long as the process.
class WindowShell {
public:
    WindowShell(std::unique_ptr<DesktopHost> host, ShellModule* module) : host_(std::move(host)), module_(module) {}
    DesktopHost& host() { return *host_; }
    ShellModule& module() { return *module_; }

private:
    std::unique_ptr<DesktopHost> host_;
    ShellModule* module_;  // the module's own; never unloaded
};

namespace {

class WindowedShell final : public Shell {
public:
    explicit WindowedShell(std::shared_ptr<WindowShell> window) : window_(std::move(window)) {}
    [[noreturn]] void run() override {
        ShellModule* module = &window_->module();
        platform::set_native_file_dialog([module](platform::DialogKind kind, platform::NativeDialogDone done) {
            module->open_file_dialog(kind == platform::DialogKind::folder,
                                     [done = std::move(done)](std::vector<std::string> paths) { done(std::move(paths)); });
        });
        // The window's main loop keeps this thread.
        std::thread(hand_back_memory).detach();
        window_->module().run(window_->host().saved_state("main"));
        std::abort();  // run keeps the main thread
    }

private:
    std::shared_ptr<WindowShell> window_;
};

}  // namespace

bool display_available() {
    auto set = [](const char* name) {
        auto v = core::env::get(name);
        return v && !v->empty();
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

InstanceClaim claim_window_shell(ShellContext& ctx) {
    if (!display_available()) return InstanceClaim::headless;
    auto path = platform::program_module_path(kShellModuleFile);
    if (!path) {
        app_log().warn("the window shell is not installed beside the program; running headless");
        return InstanceClaim::headless;
    }
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    auto open = handle ? reinterpret_cast<ShellModuleOpen>(::dlsym(handle, kShellModuleEntry)) : nullptr;
    if (!open) {
        const char* why = ::dlerror();
        app_log().warn("the window shell could not be loaded; running headless",
                       {{"error", std::string(why ? why : "no entry point")}});
        return InstanceClaim::headless;
    }
    auto host = std::make_unique<DesktopHost>(ctx.port, ctx.tray_links);
    std::string error;
    ShellModule* module = open(kShellModuleAbi, host.get(), &error);
    if (!module) {
        // Left loaded: GLib's types cannot be unloaded again.
        app_log().warn("the display cannot be opened; running headless", {{"error", error}});
        return InstanceClaim::headless;
    }
    ctx.window = std::make_shared<WindowShell>(std::move(host), module);
    if (module->claim_instance(instance_app_id()) == ShellModule::Instance::handed_over) {
        return InstanceClaim::handed_over;
    }
    return InstanceClaim::primary;
}

types::Result<std::unique_ptr<Shell>> build_shell(const ShellContext& ctx) {
    if (ctx.window) return std::unique_ptr<Shell>(std::make_unique<WindowedShell>(ctx.window));
    return std::unique_ptr<Shell>(std::make_unique<HeadlessShell>(ctx));
}

}  // namespace orvo::app
