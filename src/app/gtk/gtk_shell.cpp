// The window shell on GTK 3 and WebKitGTK 4.1: the main window on the local
// interface, app windows on orvoapp://, the command bridge, the navigation
// checks, the window-state events and the single-instance registration; the
// tray item (AppIndicator), the prompt window's global shortcut (keybinder,
// X11 only), notifications (libnotify) and the wake watch (logind's
// PrepareForSleep on the system bus). A facility that cannot start logs one
// warning and the shell runs on without it.
// Every decision is the host's (app/shell_module.h); this file only drives
// the toolkit, all on the main thread but for the probe of the local server
// (a worker thread of GLib's, its answer handed back to the main loop).
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "app/shell_module.h"

namespace orvo::app {
namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 860;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;
// Restarted by every configure event, so dragging a window for two seconds ends in one save, 300
// ms after the last movement.
constexpr guint kSaveDelayMs = 300;
constexpr int kPromptWidth = 600;
// Tall enough for the answer under the line it asked.
constexpr int kPromptHeight = 320;
constexpr const char* kPromptShortcut = "<Ctrl><Shift>space";

class GtkShell;

// One per open window. make_window allocates it and hands the pointer to the window's signal
// handlers; on_destroy deletes it. save_timer is 0 when no save is pending, and a pending timer
// holds the raw pointer, so it has to be removed before the struct is deleted.
struct ShellWindow {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    guint save_timer = 0;
};

// Quotes a string as a JSON literal that also serves as a JavaScript literal in bridge_script.
// Bytes from 0x80 up pass through unchanged, which keeps UTF-8 text intact.
std::string json_string(std::string_view s) {
    std::string out = "\"";
    // Unsigned on purpose: as signed chars, UTF-8 bytes would be negative and fall under the 0x20
    // test below.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == '<' || c == '>') {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Compares the type name at run time, so no Wayland header is needed. Under XWayland the display
// is an X11 one and this returns false, as it does without a display.
bool on_wayland() {
    GdkDisplay* d = gdk_display_get_default();
    return d && std::string_view(G_OBJECT_TYPE_NAME(d)) == "GdkWaylandDisplay";
}

// Ties the toolkit to the host: signal handlers pass events to host_ and carry out what it
// answers. claim_instance comes before run, because run never returns. windows_, the flags and the
// tray item are touched on the main thread only and have no lock; work from other threads has to
// be brought over with g_main_context_invoke or a GTask callback.
class GtkShell final : public ShellModule {
public:
    explicit GtkShell(ShellHost* host) : host_(host) {
        // Null when the user has no download folder configured; the host is then told there is
        // none.
        const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        host_->set_download_dir(downloads ? std::optional<std::string>(downloads) : std::nullopt);
    }

    // Returns handed_over only when another process already holds the id. Each failure of the
    // guard itself returns primary, so the program starts without the guard rather than not at
    // all.
    Instance claim_instance(const std::string& app_id) override {
        if (!g_application_id_is_valid(app_id.c_str())) {
            host_->log(ShellLog::warn, "not a valid application id for the single-instance guard: " + app_id);
            return Instance::primary;
        }
        app_ = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        // Runs in the primary process when a later start activates it over the bus. The messages
        // are dispatched by the main loop that run enters; before the main window exists the
        // handler does nothing.
        g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<GtkShell*>(self)->bring_main_window_forward();
                         }),
                         this);
        GError* error = nullptr;
        // Registration has to come first: only afterwards is it known whether this process is the
        // primary or a remote.
        if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
            host_->log(ShellLog::warn, std::string("the single-instance guard is not available: ") +
                                           (error ? error->message : "unknown"));
            g_clear_error(&error);
            return Instance::primary;
        }
        if (g_application_get_is_remote(G_APPLICATION(app_))) {
            g_application_activate(G_APPLICATION(app_));
            if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
                // The activation is only queued so far. This process may end right after
                // returning, so the message is pushed out before that.
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            }
            return Instance::handed_over;
        }
        g_application_hold(G_APPLICATION(app_));
        return Instance::primary;
    }

    // The order matters: the URI schemes are registered before a web view loads anything, the icon
    // is read before make_window uses it, and the main window exists before the tray and the
    // shortcut can act on it.
    [[noreturn]] void run(std::optional<ShellGeometry> saved) override {
        setup_context();
        gtk_window_set_default_icon_name(host_->window_icon().c_str());
        icon_ = load_icon(host_->window_icon_png());
        if (icon_) gtk_window_set_default_icon(icon_);
        const int width = saved ? static_cast<int>(saved->width) : kDefaultWidth;
        const int height = saved ? static_cast<int>(saved->height) : kDefaultHeight;
        ShellWindow* main = make_window("main", "Orvo", width, height, true);
        // Only the main window gets a minimum size; the prompt and app windows go without one.
        GdkGeometry hints{};
        hints.min_width = kMinWidth;
        hints.min_height = kMinHeight;
        gtk_window_set_geometry_hints(main->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        if (saved) gtk_window_move(main->window, static_cast<int>(saved->x), static_cast<int>(saved->y));
        // From here on on_configure may schedule saves for the main window. Events caused while it
        // was being built and placed are ignored, so they cannot overwrite the saved geometry.
        restored_ = true;
        // Connected before the first load, so that a server that is down at start-up is noticed,
        // and only on the main view: other windows have no packaged fallback.
        g_signal_connect(main->view, "load-failed", G_CALLBACK(&GtkShell::on_main_load_failed), main);
        webkit_web_view_load_uri(main->view, (host_->interface_url() + "/").c_str());
        gtk_widget_show_all(GTK_WIDGET(main->window));
        setup_notifications();
        setup_tray();
        setup_shortcut();
        setup_wake_watch();
        gtk_main();
        // Ends the process without static destructors or atexit handlers, so nothing is torn down
        // while worker threads may still be using it.
        std::_Exit(0);
    }

    // May be called from any thread. The request is heap-allocated because the dialog outlives
    // this call; file_dialog_response takes it over and frees it.
    void open_file_dialog(bool folder, std::function<void(std::vector<std::string>)> done) override {
        g_main_context_invoke(nullptr, &GtkShell::show_file_dialog, new FileDialogRequest{this, folder, std::move(done)});
    }

    void bring_main_window_forward() {
        auto it = windows_.find("main");
        if (it == windows_.end()) return;
        gtk_window_deiconify(it->second->window);
        gtk_widget_show(GTK_WIDGET(it->second->window));
        gtk_window_present(it->second->window);
    }

private:
    // Carries one dialog request from open_file_dialog through show_file_dialog to
    // file_dialog_response, which is its last owner.
    struct FileDialogRequest {
        GtkShell* shell;
        bool folder;
        std::function<void(std::vector<std::string>)> done;
    };

    // On the main loop: a native chooser, shown without a loop of its own.
    static gboolean show_file_dialog(gpointer data) {
        auto* req = static_cast<FileDialogRequest*>(data);
        GtkWindow* parent = nullptr;
        // The main window may be hidden in the tray. A hidden window is no use as a parent, so the
        // dialog then stands alone and is not modal.
        if (auto it = req->shell->windows_.find("main");
            it != req->shell->windows_.end() && gtk_widget_get_visible(GTK_WIDGET(it->second->window)))
            parent = it->second->window;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            req->folder ? "Select folder" : "Select files", parent,
            req->folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        // Several files can be chosen at once, but only one folder.
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), !req->folder);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
        g_signal_connect(dialog, "response", G_CALLBACK(&GtkShell::file_dialog_response), req);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return G_SOURCE_REMOVE;
    }

    // Takes ownership of the request, so it is freed on every path. done is called for a cancelled
    // dialog too, with an empty list, so the caller gets an answer either way.
    static void file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<FileDialogRequest> req(static_cast<FileDialogRequest*>(data));
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* f = files; f; f = f->next) {
                const char* path = static_cast<const char*>(f->data);
                // File names on Linux are plain bytes. Those that are not valid UTF-8 are left
                // out, so the list can be shorter than the selection, or empty.
                if (path && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
            }
            g_slist_free_full(files, g_free);
        }
        // Drops the reference from gtk_file_chooser_native_new before done runs.
        g_object_unref(dialog);
        req->done(std::move(paths));
    }
    // The session bus, when there is one: named in the environment or at
    // the user's runtime folder; never autolaunched through X11.
    static bool session_bus_present() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address) {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            if (!runtime || !*runtime) return false;
            // With XDG_RUNTIME_DIR at /run/user/1000 this looks for /run/user/1000/bus. Checking
            // first keeps g_bus_get_sync from trying to launch a bus.
            std::string socket = std::string(runtime) + "/bus";
            if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return false;
        }
        // An address alone proves little, so a connection is actually made. GLib shares one
        // connection per bus; the unref gives back only this reference.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        g_object_unref(bus);
        return true;
    }

    // Asks the bus daemon whether a name is owned at this moment. The call blocks the main thread
    // for up to 2000 ms; no bus, an error or a timeout all count as not owned.
    static bool name_has_owner(const char* name) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                  nullptr);
        g_object_unref(bus);
        if (!r) return false;
        // Has to be a gboolean: g_variant_get writes a full int for b, which would overrun a C++
        // bool.
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        return owned;
    }

    // A failure here is only logged; show_notification checks again through notify_is_initted and
    // reports the reason to its caller.
    void setup_notifications() {
        if (!notify_init("Orvo")) host_->log(ShellLog::warn, "notifications are not available");
    }

    // Shows one notification; false with the reason when no daemon took it.
    bool show_notification(const std::string& title, const std::string& body, std::string* why) {
        if (!notify_is_initted()) {
            *why = "notifications are not available";
            return false;
        }
        // The object is needed only for the call: once the daemon has taken the notification,
        // dropping the reference does not withdraw it.
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), host_->window_icon().c_str());
        GError* error = nullptr;
        bool shown = notify_notification_show(n, &error);
        if (!shown) *why = std::string("the notification could not be shown: ") + (error ? error->message : "no daemon");
        g_clear_error(&error);
        g_object_unref(n);
        return shown;
    }

    // The tray item is made once a StatusNotifierWatcher owns its name on the
    // session bus, at start-up or later. Made without one, the indicator
    // library falls back to an XEmbed icon on a timer, and that path crashes
    // inside the library where no tray is embedded.
    void setup_tray() {
        if (!session_bus_present()) {
            host_->log(ShellLog::warn, "no session bus: the tray item is not shown");
            return;
        }
        // Decides only whether the warning is logged. The watch below is set up in both cases.
        if (!name_has_owner("org.kde.StatusNotifierWatcher")) {
            host_->log(ShellLog::warn, "no StatusNotifierWatcher on the session bus: the tray item waits for one");
        }
        // The handler runs soon after this call if the name is already owned, and again whenever a
        // new owner appears, for example after the desktop's panel restarts.
        tray_watch_ = g_bus_watch_name(
            G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
                static_cast<GtkShell*>(self)->make_tray_item();
            },
            nullptr, this, nullptr);
    }

    void make_tray_item() {
        // The name can appear more than once in a session; the item made the first time is kept.
        if (indicator_) return;
        TraySetup tray = host_->tray();
        GtkWidget* menu = gtk_menu_new();
        for (const auto& item : tray.menu) {
            // An entry without an id stands for a separator.
            if (item.id.empty()) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
            // The entry keeps its own copy of the id, freed along with it, because tray and its
            // items are gone when this function returns.
            g_object_set_data_full(G_OBJECT(entry), "orvo-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                                 const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "orvo-id"));
                                 static_cast<GtkShell*>(self)->on_menu(id ? id : "");
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        // Marks the entries visible without popping the menu up; menu items start hidden.
        gtk_widget_show_all(menu);
        indicator_ = app_indicator_new(host_->window_icon().c_str(), tray.icon.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!tray.icon_theme_path.empty()) app_indicator_set_icon_theme_path(indicator_, tray.icon_theme_path.c_str());
        app_indicator_set_title(indicator_, tray.title.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        // A new indicator is passive, which means not shown, so this comes last, when title and
        // menu are in place.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    // Passes the clicked id to the host and carries out its answer. What answer.text holds depends
    // on the kind: a script for check_update, an address for open_url.
    void on_menu(const std::string& id) {
        MenuAnswer answer = host_->menu_event(id);
        switch (answer.kind) {
            case MenuAnswer::Kind::none:
                break;
            case MenuAnswer::Kind::show_main:
                bring_main_window_forward();
                break;
            case MenuAnswer::Kind::hide_main:
                if (auto it = windows_.find("main"); it != windows_.end()) gtk_widget_hide(GTK_WIDGET(it->second->window));
                break;
            case MenuAnswer::Kind::check_update:
                if (auto it = windows_.find("main"); it != windows_.end()) {
                    bring_main_window_forward();
                    // Runs the host's script in the main window's page without waiting for a
                    // result. The window is brought forward first, so whatever the script shows
                    // can be seen.
                    webkit_web_view_evaluate_javascript(it->second->view, answer.text.c_str(), -1, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr);
                }
                break;
            case MenuAnswer::Kind::open_url:
                open_outside(answer.text);
                break;
            case MenuAnswer::Kind::quit:
                host_->quit();
                break;
        }
    }

    void setup_shortcut() {
        if (on_wayland()) {
            host_->log(ShellLog::warn, "the prompt window's global shortcut needs X11; not available on Wayland");
            return;
        }
        // The keybinder library has to be initialised before anything is bound, and it works
        // through X11, hence the Wayland test above.
        keybinder_init();
        // Fails when another program already holds the key combination. The shell pointer is the
        // handler's user data, so the shell has to live as long as the binding.
        if (!keybinder_bind(kPromptShortcut, &GtkShell::on_shortcut, this)) {
            host_->log(ShellLog::warn, std::string("the global shortcut ") + kPromptShortcut +
                                           " could not be claimed; the prompt window has no shortcut");
        }
    }

    static void on_shortcut(const char*, gpointer self) { static_cast<GtkShell*>(self)->toggle_prompt(); }

    // Pressed: makes the prompt window, or hides or shows the one there is.
    void toggle_prompt() {
        // The time of the key press. Window managers compare it with the last user action before
        // they give focus; without it the prompt could open behind the current window.
        const guint32 time = keybinder_get_current_event_time();
        auto it = windows_.find("prompt");
        if (it == windows_.end()) {
            ShellWindow* w = make_window("prompt", "Orvo", kPromptWidth, kPromptHeight, false);
            // A window that cannot be resized takes its size from its content.
            gtk_widget_set_size_request(GTK_WIDGET(w->view), kPromptWidth, kPromptHeight);
            gtk_window_set_keep_above(w->window, TRUE);
            gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
            webkit_web_view_load_uri(w->view, (host_->interface_url() + "/prompt").c_str());
            gtk_widget_show_all(GTK_WIDGET(w->window));
            gtk_window_present_with_time(w->window, time);
            return;
        }
        GtkWidget* widget = GTK_WIDGET(it->second->window);
        // Hiding keeps the page and what it shows for the next press. Closing the prompt destroys
        // it instead, so the press after that builds a new one.
        if (gtk_widget_get_visible(widget)) {
            gtk_widget_hide(widget);
        } else {
            gtk_widget_show(widget);
            gtk_window_present_with_time(it->second->window, time);
        }
    }

    // Subscribes to the sleep signal and tells the host after each wake. Without a system bus the
    // shell only logs that wakes go unnoticed.
    void setup_wake_watch() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!bus) {
            host_->log(ShellLog::warn, std::string("no system bus: wake from sleep is not noticed: ") +
                                           (error ? error->message : "unknown"));
            g_clear_error(&error);
            return;
        }
        // Only logind's own signal counts: the bus checks the sender.
        g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer self) {
                // Checks the type before unpacking. The flag is true just before the machine
                // sleeps and false once it is awake again, so only false reaches the host.
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
                gboolean going_to_sleep = TRUE;
                g_variant_get(params, "(b)", &going_to_sleep);
                if (!going_to_sleep) static_cast<GtkShell*>(self)->host_->resumed();
            },
            this, nullptr);
        // The reference is kept, not released, so the connection and its subscription last as long
        // as the shell.
        system_bus_ = bus;
    }

    // Sets up the default web context, which the views from make_window share, so one registration
    // serves every window.
    void setup_context() {
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, "orvoapp", &GtkShell::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // Marks the scheme as secure, so its pages are not treated as insecure content; the CORS
        // entry below lets requests to it cross origins.
        webkit_security_manager_register_uri_scheme_as_secure(security, "orvoapp");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvoapp");
        // The shell's own packaged copy of the interface.
        webkit_web_context_register_uri_scheme(context, "orvo", &GtkShell::on_packaged_request, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, "orvo");
        // Module scripts load in CORS mode.
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvo");
    }

    // Answers a request for the packaged interface at once, on the main thread. A request for
    // /health also starts a probe of the local server, whose result arrives in health_probe_done.
    static void on_packaged_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        const std::string uri =
            webkit_uri_scheme_request_get_uri(request) ? webkit_uri_scheme_request_get_uri(request) : "";
        // finish_scheme drops one reference to the request, so one is taken here.
        g_object_ref(request);
        finish_scheme(new PendingScheme{request, shell->host_->packaged_interface_request(uri)});
        // The packaged copy waits for the server through /health: the server
        // is asked on a worker thread, one probe at a time, and once it
        // answers the main window shows its interface again.
        const std::string health = std::string(kPackagedInterfaceOrigin) + "/health";
        // A prefix test, so a query string after /health matches too. The flag is read and written
        // on the main thread only and needs no lock.
        if (uri.compare(0, health.size(), health) == 0 && !shell->health_probe_running_) {
            shell->health_probe_running_ = true;
            // GTask delivers its callback on the main context it was created in, so
            // health_probe_done may touch windows.
            GTask* task = g_task_new(nullptr, nullptr, &GtkShell::health_probe_done, shell);
            g_task_set_task_data(task, shell, nullptr);
            g_task_run_in_thread(
                task, +[](GTask* task, gpointer, gpointer data, GCancellable*) {
                    // Runs on the worker thread, so a slow server does not freeze the windows.
                    // Only the host is used here, no GTK or WebKit call.
                    g_task_return_boolean(task, static_cast<GtkShell*>(data)->host_->local_server_answers());
                });
            // The running task holds its own reference.
            g_object_unref(task);
        }
    }

    // Back on the main loop with the probe's answer.
    static void health_probe_done(GObject*, GAsyncResult* result, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        // Cleared before anything else, so the next /health request can start a new probe even if
        // this one got no answer.
        shell->health_probe_running_ = false;
        const bool answers = g_task_propagate_boolean(G_TASK(result), nullptr);
        auto main = shell->windows_.find("main");
        // A probe that came back after the window went back changes nothing.
        if (!answers || main == shell->windows_.end() || !shell->packaged_shown_) return;
        // Resetting the flag lets on_main_load_failed fall back to the packaged copy again if the
        // server goes away later.
        shell->packaged_shown_ = false;
        webkit_web_view_load_uri(main->second->view, (shell->host_->interface_url() + "/").c_str());
    }

    // The local server's interface did not load in the main window: the
    // packaged copy is shown instead, once, when the build has one.
    static gboolean on_main_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                        gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        // A load that was cancelled, or stopped because on_decide_policy ignored it, says nothing
        // about the server and must not bring up the fallback.
        if (error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                      (error->domain == WEBKIT_POLICY_ERROR &&
                       error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))) {
            return FALSE;
        }
        const std::string origin = w->shell->host_->interface_url();
        const std::string uri = failing_uri ? failing_uri : "";
        // Only addresses that start with the interface's own URL count. The flag stops a second
        // failure from loading the packaged copy over itself.
        if (w->shell->packaged_shown_ || uri.compare(0, origin.size(), origin) != 0) return FALSE;
        // Set before the host is asked, so it is also true when there is no packaged copy; later
        // failures then go straight to WebKit's own error page.
        w->shell->packaged_shown_ = true;
        auto packaged = w->shell->host_->packaged_interface_url();
        if (!packaged) return FALSE;
        webkit_web_view_load_uri(view, packaged->c_str());
        // TRUE tells WebKit that the failure is handled, so its error page does not replace the
        // packaged copy.
        return TRUE;
    }

    // The bridge script: window.__ORVO_IPC__.invoke(cmd, args) -> Promise,
    // on the interface's own origin and on orvoapp:// pages. The token lives
    // in the closure only; a page cannot read it.
    std::string bridge_script() const {
        // Three kinds of page pass: orvoapp: pages, the packaged origin, and the interface origin
        // outside /api, /files and /apps. The pattern wants a slash or the end after the word, so
        // /apps and /apps/x are refused while /application passes. Values go in through
        // json_string, so they stay string literals whatever they contain. The property is fixed
        // and its object frozen, so page scripts cannot replace invoke.
        return "(function(){if(location.protocol!=='orvoapp:'&&location.origin!==" +
               json_string(kPackagedInterfaceOrigin) + "&&(location.origin!==" + json_string(host_->interface_url()) +
               "||/^\\/(api|files|apps)(\\/|$)/.test(location.pathname)))return;var t=" +
               json_string(host_->bridge_token()) +
               ";var w=window.webkit&&window.webkit.messageHandlers;var h=w&&w.orvoIpc;if(!h)return;"
               "var ipc=Object.freeze({invoke:function(c,a){return h.postMessage({token:t,cmd:String(c),"
               "args:a===undefined?{}:a})}});Object.defineProperty(window,'__ORVO_IPC__',{value:ipc,"
               "writable:false,configurable:false,enumerable:false})})();";
    }

    // Each window gets its own manager, with w as the handler's data. That is how on_bridge knows
    // which window is calling without trusting anything in the message.
    WebKitUserContentManager* content_manager(ShellWindow* w) {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // The patterns know no ports: the script checks the origin itself.
        const char* allow[] = {"http://localhost/*", "orvoapp://*/*", "orvo://interface/*", nullptr};
        const char* block[] = {"http://localhost/api/*", "http://localhost/files/*", "http://localhost/apps/*",
                               nullptr};
        // Injected at document start, before the page's own scripts run, and in the top frame
        // only, so embedded frames do not get the bridge.
        WebKitUserScript* script = webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, block);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
        // The name has to match the one bridge_script looks up and the detail in the signal below.
        // With a reply handler, postMessage returns a promise, which invoke passes on.
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "orvoIpc", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::orvoIpc", G_CALLBACK(&GtkShell::on_bridge), w);
        return ucm;
    }

    // Builds a window with its view and handlers but neither loads a page nor shows it; the caller
    // does both, after any sizing or placing. The label becomes the key in windows_, so callers
    // look it up first: a second window under the same label would replace the first one's entry.
    ShellWindow* make_window(const std::string& label, const std::string& title, int width, int height,
                             bool resizable) {
        auto* w = new ShellWindow{this, label, nullptr, nullptr, 0};
        w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(w->window, title.c_str());
        if (icon_) gtk_window_set_icon(w->window, icon_);
        gtk_window_set_default_size(w->window, width, height);
        gtk_window_set_resizable(w->window, resizable);
        WebKitUserContentManager* ucm = content_manager(w);
        w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
        // The view holds its own reference to the manager.
        g_object_unref(ucm);
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w);
        g_signal_connect(w->window, "configure-event", G_CALLBACK(&GtkShell::on_configure), w);
        g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkShell::on_delete), w);
        // From here on the struct belongs to this handler, which frees it when the window is
        // destroyed.
        g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkShell::on_destroy), w);
        windows_[label] = w;
        return w;
    }

    void save_now(ShellWindow* w) {
        int width = 0, height = 0;
        gtk_window_get_size(w->window, &width, &height);
        // Stays empty on Wayland, where a client is not told its position on the screen; the host
        // then gets the size alone.
        std::optional<std::pair<double, double>> position;
        if (!on_wayland()) {
            int x = 0, y = 0;
            gtk_window_get_position(w->window, &x, &y);
            position = std::pair{static_cast<double>(x), static_cast<double>(y)};
        }
        host_->save_state(w->label, width, height, position);
    }

    // Runs for each step of a move or resize and only restarts the timer; the saving happens in
    // on_save_timer.
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        if (w->label == "main" && !w->shell->restored_) return FALSE;
        if (w->save_timer) g_source_remove(w->save_timer);
        w->save_timer = g_timeout_add(kSaveDelayMs, &GtkShell::on_save_timer, w);
        // FALSE passes the event on to GTK, which needs it to lay the window out at its new size.
        return FALSE;
    }

    static gboolean on_save_timer(gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        // Cleared first because the source ends with this call. A stale id would make a later
        // g_source_remove act on a timer that no longer exists.
        w->save_timer = 0;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
        GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        // The size of a minimised, maximised or fullscreen window is not recorded, so the last
        // normal geometry stays saved.
        if (!(state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) &&
            gtk_widget_get_visible(GTK_WIDGET(w->window))) {
            w->shell->save_now(w);
        }
        return G_SOURCE_REMOVE;
    }

    // Handles the close button. The main window is saved and hidden but lives on; other windows
    // are saved and then destroyed by GTK, which leads to on_destroy.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        // The pending save is replaced by an immediate one: on_save_timer skips hidden windows, so
        // a move made just before closing would otherwise be lost.
        if (w->save_timer) {
            g_source_remove(w->save_timer);
            w->save_timer = 0;
        }
        w->shell->save_now(w);
        if (w->label != "main") return FALSE;
        gtk_widget_hide(GTK_WIDGET(w->window));
        // The first time, the user learns that Orvo runs on in the tray.
        if (auto notice = w->shell->host_->main_window_hidden()) {
            std::string why;
            if (!w->shell->show_notification(notice->first, notice->second, &why)) {
                w->shell->host_->log(ShellLog::warn, "the close notice was not shown: " + why);
            }
        }
        // TRUE stops GTK from destroying the window, so the tray can show it again with its page
        // intact.
        return TRUE;
    }

    // The end of every window, whether closed by the user or by carry_out. A timer left running
    // would fire with a freed pointer, so it is removed first.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        if (w->save_timer) g_source_remove(w->save_timer);
        auto& map = w->shell->windows_;
        // The entry is erased only if it still points to this window, so a newer one under the
        // same label is kept.
        if (auto it = map.find(w->label); it != map.end() && it->second == w) map.erase(it);
        delete w;
    }

    // Tray links, page navigations and open_file all come through here, so the host can refuse an
    // address right before it is opened.
    void open_outside(const std::string& uri) {
        if (!host_->admit_external_open(uri)) return;
        // Handed to the desktop's handler for the scheme; never waited for.
        g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
    }

    // A local file, with the desktop's application for its type.
    void open_file(const std::string& path) {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        open_outside(uri);
        g_free(uri);
        g_object_unref(file);
    }

    // Asks the host about each navigation and each request for a new window. Other decisions, such
    // as those on responses, return FALSE and take WebKit's default.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        auto answer = w->shell->host_->navigation(w->label, uri ? uri : "", new_window);
        // Returning FALSE lets WebKit carry on with the load in this view.
        if (answer.verdict == WebNavigation::stay) return FALSE;
        // Every other verdict cancels the load here first; what follows happens outside the view.
        webkit_policy_decision_ignore(decision);
        switch (answer.verdict) {
            case WebNavigation::open_outside:
                // The interface sends the browser to outside pages after a fetch
                // too (a sign-in address), so a navigation without a click goes
                // out as well.
                w->shell->open_outside(uri);
                break;
            case WebNavigation::open_file:
                w->shell->open_file(answer.path);
                break;
            case WebNavigation::show_file:
                w->shell->reveal(answer.path);
                break;
            // stay has already returned above and is listed only to keep the switch complete; drop
            // needs nothing beyond the ignore.
            case WebNavigation::stay:
            case WebNavigation::drop:
                break;
        }
        return TRUE;
    }

    // The bridge: the host admits and runs the command; window requests are
    // carried out here.
    static gboolean on_bridge(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        GtkShell* shell = w->shell;
        char* json = jsc_value_to_json(message, 0);
        // The address is read from the view, not from the message, so the host judges the page by
        // where it is and not by what it says.
        const char* page = webkit_web_view_get_uri(w->view);
        BridgeAnswer answer = shell->host_->bridge_call(json ? json : "", w->label, page ? page : "");
        g_free(json);
        // Window requests run only for calls the host accepted. carry_out can still turn the
        // answer into an error, which then skips the notification.
        if (answer.ok) answer = shell->carry_out(std::move(answer));
        if (answer.ok && answer.notify) {
            std::string why;
            if (!shell->show_notification(answer.notify->first, answer.notify->second, &why)) {
                answer.ok = false;
                answer.value = why;
            }
        }
        if (!answer.ok) {
            // Makes the page's promise reject, with the message in answer.value.
            webkit_script_message_reply_return_error_message(reply, answer.value.c_str());
            return TRUE;
        }
        // On success answer.value has to be JSON text, because it is parsed into the value the
        // promise resolves to.
        JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), answer.value.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        // Done after the reply, so the page does not wait for the file manager.
        if (answer.reveal) shell->reveal(*answer.reveal);
        return TRUE;
    }

    // Takes the answer by value and returns it, with value or ok changed where a request calls for
    // it. Most kinds leave the host's value as it is.
    BridgeAnswer carry_out(BridgeAnswer answer) {
        const WindowRequest& r = answer.window;
        switch (r.kind) {
            case WindowRequest::Kind::none:
                break;
            case WindowRequest::Kind::get_all_windows: {
                std::string list = "[";
                // The opening bracket makes the size 1, so the first label gets no comma. Windows
                // main and prompt give ["main","prompt"], in the map's sorted order.
                for (const auto& [label, _] : windows_) list += (list.size() > 1 ? "," : "") + json_string(label);
                answer.value = list + "]";
                break;
            }
            case WindowRequest::Kind::create_app_window: {
                // An app window that is already open is only brought to the front; its page is not
                // reloaded and its size stays.
                if (auto it = windows_.find(r.label); it != windows_.end()) {
                    gtk_window_present(it->second->window);
                    break;
                }
                ShellWindow* app =
                    make_window(r.label, r.title, static_cast<int>(r.width), static_cast<int>(r.height), r.resizable);
                if (r.position) {
                    gtk_window_move(app->window, static_cast<int>(r.position->first),
                                    static_cast<int>(r.position->second));
                }
                webkit_web_view_load_uri(app->view, r.url.c_str());
                gtk_widget_show_all(GTK_WIDGET(app->window));
                break;
            }
            case WindowRequest::Kind::set_focus:
            case WindowRequest::Kind::close: {
                auto it = windows_.find(r.label);
                if (it == windows_.end()) return {false, "window not found", {}, std::nullopt};
                if (r.kind == WindowRequest::Kind::set_focus) {
                    gtk_window_present(it->second->window);
                } else {
                    // As the close button does: the geometry is saved first.
                    save_now(it->second);
                    // Destroying a window does not send delete-event, so on_delete never runs on
                    // this path. on_destroy erases the map entry and frees the struct before this
                    // returns, so it must not be used afterwards.
                    gtk_widget_destroy(GTK_WIDGET(it->second->window));
                }
                break;
            }
        }
        return answer;
    }

    // Shows a saved file in the file manager, else opens its folder.
    void reveal(const std::string& path) {
        // Asks the file manager over the session bus to show the file. If there is no bus or the
        // call fails, the containing folder is opened with the default handler.
        GFile* file = g_file_new_for_path(path.c_str());
        char* file_uri = g_file_get_uri(file);
        GFile* parent = g_file_get_parent(file);
        char* folder_uri = parent ? g_file_get_uri(parent) : nullptr;
        // On the heap because the reply comes after this function has returned. The reply handler
        // frees it, or the branch without a bus does. It is empty for a path with no parent, and
        // then no folder is opened.
        auto* folder = new std::string(folder_uri ? folder_uri : "");
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus) {
            const char* uris[] = {file_uri, nullptr};
            // Returns at once. A file manager that is not running is not started for this; the
            // call then fails, as it does after 5000 ms without a reply, and the handler opens the
            // folder.
            g_dbus_connection_call(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
                    GError* error = nullptr;
                    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                    if (v) g_variant_unref(v);
                    if (error) {
                        g_error_free(error);
                        if (!folder->empty()) {
                            g_app_info_launch_default_for_uri_async(folder->c_str(), nullptr, nullptr, nullptr,
                                                                    nullptr);
                        }
                    }
                },
                folder);
            g_object_unref(bus);
        } else {
            if (!folder->empty()) {
                g_app_info_launch_default_for_uri_async(folder->c_str(), nullptr, nullptr, nullptr, nullptr);
            }
            delete folder;
        }
        g_free(folder_uri);
        g_free(file_uri);
        if (parent) g_object_unref(parent);
        g_object_unref(file);
    }

    // A request with the answer for it. Whoever makes one has to hold a reference to the request,
    // which finish_scheme releases together with the struct.
    struct PendingScheme {
        WebKitURISchemeRequest* request;
        AppSchemeAnswer answer;
    };

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::string content_type;
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* ct = soup_message_headers_get_one(headers, "Content-Type")) content_type = ct;
        }
        std::string body;
        // Reads in pieces of up to 16384 bytes until the stream ends or fails; after a failure the
        // body holds what was read before it.
        if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
            char buf[16384];
            gssize n;
            while ((n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, n);
            g_object_unref(stream);
        }
        // Keeps the request alive until the answer arrives. The callback has to run exactly once:
        // each run leads to one unref in finish_scheme, and without a run the request is never
        // released.
        g_object_ref(request);
        shell->host_->app_scheme_request(
            method ? method : "GET", uri ? uri : "", std::move(content_type), std::move(body),
            [request](AppSchemeAnswer answer) {
                // Back to the main thread, where WebKit takes the answer.
                g_main_context_invoke(nullptr, &GtkShell::finish_scheme, new PendingScheme{request, std::move(answer)});
            });
    }

    // Has the signature of a main-loop callback so g_main_context_invoke can run it, and is also
    // called directly by on_packaged_request. It has to run on the main thread.
    static gboolean finish_scheme(gpointer data) {
        std::unique_ptr<PendingScheme> p(static_cast<PendingScheme*>(data));
        // Copies the body, because WebKit may still be reading the stream after the answer has
        // been freed at the end of this function.
        auto* bytes = g_bytes_new(p->answer.body.data(), p->answer.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(p->answer.body.size()));
        webkit_uri_scheme_response_set_status(response, p->answer.status, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : p->answer.headers) {
            // The type is set on the response itself as well as among the headers; the name is
            // compared without regard to case, as HTTP header names are.
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
                webkit_uri_scheme_response_set_content_type(response, value.c_str());
            }
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        // The response takes over the headers, so they are not freed here.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(p->request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
        // Gives back the reference taken when the request came in.
        g_object_unref(p->request);
        return G_SOURCE_REMOVE;
    }

    // The built-in PNG as a pixbuf; null when it cannot be read.
    static GdkPixbuf* load_icon(std::string_view png) {
        if (png.empty()) return nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) return nullptr;
        GdkPixbuf* pixbuf = nullptr;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
            // The loader owns the pixbuf, so a reference is taken before the loader goes.
            if (pixbuf) g_object_ref(pixbuf);
        } else {
            // A loader has to be closed before its last reference is dropped, even when the data
            // was bad.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
        return pixbuf;
    }

    // Not owned: the shell never deletes it, and it has to outlive the shell.
    ShellHost* host_;
    GdkPixbuf* icon_ = nullptr;  // kept for the life of the shell
    // Stays null when the application id is not valid.
    GtkApplication* app_ = nullptr;
    // Open windows by label, hidden ones included. Entries are added in make_window and removed in
    // on_destroy, which also frees the struct.
    std::map<std::string, ShellWindow*> windows_;
    bool restored_ = false;
    // True from the first fallback until a probe finds the server answering again.
    bool packaged_shown_ = false;
    bool health_probe_running_ = false;  // a /health probe of the server is out
    // Null until a watcher for tray items has appeared.
    AppIndicator* indicator_ = nullptr;
    guint tray_watch_ = 0;  // the session-bus watch for a StatusNotifierWatcher
    GDBusConnection* system_bus_ = nullptr;
};

}  // namespace
}  // namespace orvo::app

// The module's entry point, with C linkage so it can be found by its plain name. On failure it
// returns null and writes the reason to error, which must not be null.
extern "C" __attribute__((visibility("default"))) orvo::app::ShellModule* orvo_shell_module_open(
    int abi, orvo::app::ShellHost* host, std::string* error) {
    // Checked before host is touched: with another ABI its layout could differ, and even a call to
    // log might go wrong.
    if (abi != orvo::app::kShellModuleAbi) {
        *error = "the window shell module belongs to another build";
        return nullptr;
    }
    // Unlike gtk_init, which ends the process when there is no display, this returns false, so the
    // caller gets the reason and can go on.
    if (!gtk_init_check(nullptr, nullptr)) {
        *error = "GTK could not open the display";
        return nullptr;
    }
    return new orvo::app::GtkShell(host);
}
