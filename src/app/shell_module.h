#pragma once
// The boundary between the program and its window shell, a module loaded
// beside the executable (orvo-shell-gtk.so) only when a display is there,
// so that a headless start never maps GTK or WebKit.
//
// The program keeps every decision (access table, commands, window-state
// file, navigation policy, orvoapp:// answers) in ShellHost; the module only
// drives GTK and WebKit and asks the host. Both sides are built from this
// header by the same compiler in the same build; kShellModuleAbi guards
// against a module of another build.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::app {

inline constexpr int kShellModuleAbi = 8;
inline constexpr const char* kShellModuleEntry = "orvo_shell_module_open";
inline constexpr const char* kShellModuleFile = "orvo-shell-gtk.so";
// The origin of the shell's own packaged copy of the interface.
inline constexpr std::string_view kPackagedInterfaceOrigin = "orvo://interface";

enum class ShellLog { debug, info, warn };

// What a navigation or new-window request does: stays in the view, goes to
// the desktop's handler of its scheme, is dropped, or (a file a tool call
// wrote) opens the file itself with the desktop's application for its type
// or shows it in the file manager.
enum class WebNavigation { stay, open_outside, drop, open_file, show_file };

struct NavigationAnswer {
    WebNavigation verdict = WebNavigation::drop;
    std::string path;  // the file, for open_file and show_file
};

struct ShellGeometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// What a bridge call asks of the windows, after the host admitted it.
struct WindowRequest {
    enum class Kind { none, create_app_window, get_all_windows, set_focus, close } kind = Kind::none;
    std::string label;
    std::string url;
    std::string title;
    double width = 1024;
    double height = 768;
    std::optional<std::pair<double, double>> position;
    bool resizable = true;
};

struct BridgeAnswer {
    bool ok = false;
    std::string value;  // JSON text when ok, else the rejection text
    WindowRequest window;
    std::optional<std::string> reveal;  // a saved file to show in the file manager
    // A desktop notification to show before answering: title and body.
    std::optional<std::pair<std::string, std::string>> notify;
};

// The tray item and its menu; an entry with an empty id is a separator.
struct TrayMenuItem {
    std::string id;
    std::string label;
};

struct TraySetup {
    std::string title;
    std::string icon;             // icon theme name
    std::string icon_theme_path;  // an extra theme folder, or empty
    std::vector<TrayMenuItem> menu;
};

// What a tray menu entry asks of the windows.
struct MenuAnswer {
    enum class Kind { none, show_main, hide_main, check_update, open_url, quit } kind = Kind::none;
    std::string text;  // the address (open_url) or the page script (check_update)
};

struct AppSchemeAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual void log(ShellLog level, std::string_view message) = 0;
    virtual std::uint16_t port() const = 0;
    // The address of the interface: http://localhost:{port}
    virtual std::string interface_url() const = 0;
    // The icon theme name of the windows.
    virtual std::string window_icon() const = 0;
    // Its built-in 32x32 PNG, set on every window.
    virtual std::string_view window_icon_png() const = 0;
    // The per-launch secret the bridge script carries.
    virtual std::string bridge_token() const = 0;
    virtual void set_download_dir(std::optional<std::string> xdg_download_dir) = 0;

    virtual std::optional<ShellGeometry> saved_state(std::string_view label) = 0;
    // Records a window's geometry; no position when the display cannot tell it.
    virtual void save_state(std::string_view label, double width, double height,
                            std::optional<std::pair<double, double>> position) = 0;

    // A message of the bridge script ({"token","cmd","args"} as JSON text)
    // from the view of window `label` showing `page_uri`.
    virtual BridgeAnswer bridge_call(std::string_view message_json, std::string_view label,
                                     std::string_view page_uri) = 0;

    virtual NavigationAnswer navigation(std::string_view label, std::string_view url, bool new_window) = 0;
    // False for a repeat of the same address within 2 s.
    virtual bool admit_external_open(std::string_view url) = 0;

    virtual TraySetup tray() = 0;
    virtual MenuAnswer menu_event(std::string_view id) = 0;
    // The main window's close hid it: the notification (title, body) to
    // show, the first time only; nothing after that.
    virtual std::optional<std::pair<std::string, std::string>> main_window_hidden() = 0;
    // Ends the program as SIGTERM does: the server drains, then status 0.
    virtual void quit() = 0;
    // The system woke from sleep (main thread; never blocks).
    virtual void resumed() = 0;

    // Answers an orvoapp:// request on a worker thread; `done` runs there.
    virtual void app_scheme_request(std::string method, std::string uri, std::string content_type, std::string body,
                                    std::function<void(AppSchemeAnswer)> done) = 0;
    // The shell's own packaged copy of the interface: the answer for an
    // orvo://interface/ address (main thread; a lookup is one hash and one
    // decompression).
    virtual AppSchemeAnswer packaged_interface_request(std::string_view uri) = 0;
    // Where the main window goes when the local server's interface does not
    // load: the packaged copy's start page; nothing (and the reason logged)
    // when this build holds no packaged copy.
    virtual std::optional<std::string> packaged_interface_url() = 0;
    // Whether our local server answers its /health again (a probe of up to
    // 300 ms; any thread, the shell asks from a worker): the packaged copy's
    // own checks of /health ask it, and the main window goes back to the
    // server's interface once it does.
    virtual bool local_server_answers() = 0;
};

class ShellModule {
public:
    enum class Instance { primary, handed_over };
    virtual ~ShellModule() = default;
    // Registers the application `app_id` with the session bus: the first
    // process becomes the primary; a later one asks the primary to bring its
    // window forward. Without a session bus every process is primary.
    virtual Instance claim_instance(const std::string& app_id) = 0;
    // Opens the main window (at `saved`, else 1280 x 860), the tray item,
    // the prompt window's shortcut and the wake watch, and runs the loop.
    [[noreturn]] virtual void run(std::optional<ShellGeometry> saved) = 0;
    // From any thread, while run() runs: the toolkit's open dialog for files
    // (several) or one folder, on the main loop, over the main window when
    // it is shown. `done` is called once on the main thread with the paths
    // (empty when cancelled; names that are not UTF-8 left out).
    virtual void open_file_dialog(bool folder, std::function<void(std::vector<std::string>)> done) = 0;
};

// The module's entry: the shell when GTK opened the display, else null with
// the reason in `error`.
using ShellModuleOpen = ShellModule* (*)(int abi, ShellHost* host, std::string* error);

}  // namespace orvo::app
