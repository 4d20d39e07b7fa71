#pragma once
// The shell the process hands its main thread to once the server answers.
//
// On a display the window shell is a module loaded beside the executable
// (orvo-shell-gtk.so): only then are GTK and WebKit mapped at all. Without a
// display, without the module, or when GTK cannot open the display (one
// warning), the headless shell serves and waits; the process then ends with
// the server thread (SIGTERM, SIGINT or a failure).
#include <cstdint>
#include <memory>
#include <string>

#include "app/tray_menu.h"
#include "types/error.h"

namespace orvo::app {

class WindowShell;

struct ShellContext {
    std::string host;  // where the local server answers
    std::uint16_t port = 0;
    TrayLinks tray_links = default_tray_links();
    bool server_ready = false;
    // The window shell, when claim_window_shell loaded one.
    std::shared_ptr<WindowShell> window;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Keeps the main thread for good.
    [[noreturn]] virtual void run() = 0;
};

// Whether a graphical display is reachable (DISPLAY or WAYLAND_DISPLAY).
bool display_available();

enum class InstanceClaim { headless, primary, handed_over };

// Before the server starts: on a display, loads the window shell into `ctx`
// and claims the single instance for this data directory. handed_over: an
// instance already runs and was asked to show its window.
InstanceClaim claim_window_shell(ShellContext& ctx);

types::Result<std::unique_ptr<Shell>> build_shell(const ShellContext& ctx);

}  // namespace orvo::app
