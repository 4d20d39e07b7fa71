/*
 * Answers what the window shell asks of the program: calls from pages, where a link leads, the
 * tray and its menu, and requests for app content. Most methods turn a decision made elsewhere
 * into a plain answer that the shell then carries out; window actions, for instance, leave here as
 * a WindowRequest. A call from a page passes a token check and an access check before its command
 * is looked at. The mutex guards the download folder and the flag for the one-time notice. App
 * requests are finished later, in a task on the global runtime.
 */
#include "app/desktop_host.h"

#include <csignal>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/app_scheme.h"
#include "app/command_access.h"
#include "app/identity.h"
#include "app/server_thread.h"
#include "app/shell_commands.h"
#include "app/tray_menu.h"
#include "app/window_state.h"
#include "config/data_dir.h"
#include "core/env.h"
#include "core/hash.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/random.h"
#include "core/runtime.h"
#include "server/files/produced_file_serving.h"
#include "tools/os/produced_files.h"

namespace orvo::app {

namespace fs = std::filesystem;

namespace {

const core::Logger& app_log() {
    static const core::Logger log("orvo");
    return log;
}

// The text is the reason given to the page; no window request goes with it.
BridgeAnswer reject(std::string text) { return {false, std::move(text), {}, std::nullopt}; }

// The page gets the JSON text null, while the request tells the shell what to do.
BridgeAnswer window_answer(WindowRequest request) { return {true, "null", std::move(request), std::nullopt}; }

// A value of the wrong type counts as missing: a width of "800" in quotes gives the fallback,
// 1024.
double number_or(const nlohmann::json& o, const char* key, double fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : fallback;
}

// plugin:webview|create_webview_window {options:{label,url,title,width,height,x,y,resizable}}
BridgeAnswer create_window(const nlohmann::json& args) {
    const char* command = "create_webview_window";
    auto options = args.is_object() ? args.find("options") : args.end();
    // The order matters: options is dereferenced only once args is known to be an object that has
    // the key.
    if (!args.is_object() || options == args.end() || !options->is_object()) {
        return reject("invalid args `options` for command `create_webview_window`: command " + std::string(command) +
                      " missing required key options");
    }
    auto label = text_argument(*options, "label", command);
    if (!label) return reject(label.error().message());
    auto url = text_argument(*options, "url", command);
    if (!url) return reject(url.error().message());
    // Label and address are judged as a pair, so that a window's label tells which app it shows;
    // navigation() later relies on the label alone.
    if (!valid_app_window(*label, *url)) {
        return reject("a window from the interface must be labelled app-{id} and show orvoapp://{id}/");
    }
    WindowRequest r;
    r.kind = WindowRequest::Kind::create_app_window;
    r.label = *label;
    r.url = *url;
    if (auto t = options->find("title"); t != options->end() && t->is_string()) r.title = t->get<std::string>();
    r.width = number_or(*options, "width", 1024);
    r.height = number_or(*options, "height", 768);
    // A position needs both coordinates. With only x given the request has none; with both keys
    // present, one that is not a number counts as 0.
    if (options->contains("x") && options->contains("y")) {
        r.position = std::pair{number_or(*options, "x", 0), number_or(*options, "y", 0)};
    }
    if (auto rz = options->find("resizable"); rz != options->end() && rz->is_boolean()) r.resizable = rz->get<bool>();
    return window_answer(std::move(r));
}

// set_focus and close act on app windows only.
BridgeAnswer app_window_action(WindowRequest::Kind kind, std::string_view command, const nlohmann::json& args) {
    auto label = text_argument(args, "label", command);
    if (!label) return reject(label.error().message());
    // Other windows are refused here, before a request exists, so a page cannot close or focus
    // them by naming their label.
    if (!app_id_of_label(*label)) return reject("window " + *label + " is not an app window");
    WindowRequest r;
    r.kind = kind;
    r.label = *label;
    return window_answer(std::move(r));
}

}  // namespace

DesktopHost::DesktopHost(std::uint16_t port, TrayLinks links)
    : DesktopHost(port, embedded_shell_assets(), std::move(links)) {}

// The token is drawn once for each host. The shell reads it through bridge_token(), and
// bridge_call compares the token of each message with it.
DesktopHost::DesktopHost(std::uint16_t port, const ShellAssetDescriptor& assets, TrayLinks links)
    : context_(build_application_context(assets)),
      port_(port),
      links_(std::move(links)),
      token_(core::random_hex(32)),
      wake_(port) {}

void DesktopHost::log(ShellLog level, std::string_view message) {
    switch (level) {
        case ShellLog::debug:
            app_log().debug(message);
            break;
        case ShellLog::info:
            app_log().info(message);
            break;
        case ShellLog::warn:
            app_log().warn(message);
            break;
    }
}

std::string DesktopHost::interface_url() const { return "http://localhost:" + std::to_string(port_); }

// Takes the lock because bridge_call may read the value at the same time.
void DesktopHost::set_download_dir(std::optional<std::string> xdg_download_dir) {
    std::lock_guard lock(mutex_);
    xdg_download_dir_ = std::move(xdg_download_dir);
}

// Nothing is returned for a window without a saved state, which leaves its size and place to the
// shell.
std::optional<ShellGeometry> DesktopHost::saved_state(std::string_view label) {
    auto s = saved_window_state(window_state_path(), label);
    if (!s) return std::nullopt;
    return ShellGeometry{s->x, s->y, s->width, s->height};
}

void DesktopHost::save_state(std::string_view label, double width, double height,
                             std::optional<std::pair<double, double>> position) {
    save_window_state(window_state_path(), label, width, height, position);
}

// Handles one message of the form {cmd, token, args}. The checks run from the outside in: valid
// JSON object, command name, token, then whether this window and page may use the command. Only
// then are the arguments read and the command carried out.
BridgeAnswer DesktopHost::bridge_call(std::string_view message_json, std::string_view label,
                                      std::string_view page_uri) {
    auto message = core::parse_json(message_json);
    if (!message || !message->is_object()) return reject("invalid bridge message");
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) return reject("invalid bridge message");
    const std::string command = cmd->get<std::string>();
    auto token = message->find("token");
    // The comparison takes the same time wherever the tokens differ. A wrong token gets the same
    // text as an unknown command at the end of this method, so the reply does not tell the two
    // apart.
    if (token == message->end() || !token->is_string() ||
        !core::constant_time_equal(token->get<std::string>(), token_)) {
        return reject(command_refusal(command));
    }
    if (auto refusal = check_command_access(command, {std::string(label), std::string(page_uri)}, port_)) {
        return reject(*refusal);
    }
    // Missing or null args become an empty object, so a command without arguments needs no special
    // case.
    nlohmann::json args = nlohmann::json::object();
    if (auto a = message->find("args"); a != message->end() && !a->is_null()) args = *a;

    // The commands handled from here to the notifications need the shell or have a fixed answer;
    // any other name goes on to run_shell_command.
    if (command == "plugin:webview|create_webview_window") return create_window(args);
    if (command == "plugin:window|get_all_windows") {
        WindowRequest r;
        r.kind = WindowRequest::Kind::get_all_windows;
        return window_answer(std::move(r));
    }
    if (command == "plugin:window|set_focus")
        return app_window_action(WindowRequest::Kind::set_focus, "set_focus", args);
    if (command == "plugin:window|close") return app_window_action(WindowRequest::Kind::close, "close", args);
    // Notifications need no permission of the user here.
    if (command == "plugin:notification|is_permission_granted") return {true, "true", {}, std::nullopt};
    // The value is JSON text, so a string carries its own quotes.
    if (command == "plugin:notification|request_permission") return {true, "\"granted\"", {}, std::nullopt};
    if (command == "plugin:notification|notify") {
        auto title = text_argument(args, "title", "notify");
        if (!title) return reject(title.error().message());
        // Only the title is required; a missing body, or one that is not a string, is shown as
        // empty.
        std::string body;
        if (auto b = args.find("body"); b != args.end() && b->is_string()) body = b->get<std::string>();
        BridgeAnswer out{true, "null", {}, std::nullopt};
        out.notify = std::pair{std::move(*title), std::move(body)};
        return out;
    }

    // Gathered anew for each call, so a download folder set in the meantime counts from the next
    // command on.
    CommandPlaces places;
    places.window_state_file = window_state_path();
    places.data_dir = config::resolve_data_dir();
    {
        // Held just long enough to copy the path, so the command itself runs without the lock.
        std::lock_guard lock(mutex_);
        if (xdg_download_dir_) places.xdg_download_dir = fs::path(*xdg_download_dir_);
    }
    if (auto home = core::env::get("HOME"); home && !home->empty()) places.home = fs::path(*home);
    auto answer = run_shell_command(command, args, places);
    // No answer means that the command is not known there. A command that ran and failed does have
    // an answer, with ok false and its own text.
    if (!answer) return reject(command_refusal(command));
    BridgeAnswer out{answer->ok, std::move(answer->value), {}, std::nullopt};
    if (answer->reveal) out.reveal = answer->reveal->string();
    return out;
}

NavigationAnswer DesktopHost::navigation(std::string_view label, std::string_view url, bool new_window) {
    // No id means that the window is not an app window. Only such a window may open produced
    // files, and the id also selects the rule for links that stay in the window.
    auto id = app_id_of_label(label);
    // A file a tool call wrote, linked from the interface: the desktop opens
    // the file itself, as a browser shows or downloads the route's answer.
    if (auto file_id = id ? std::nullopt : produced_file_id(url, port_)) return produced_file_navigation(*file_id);
    Navigation n;
    if (id)
        n = new_window ? new_window_decision(url) : app_window_navigation(url, *id);
    else
        n = new_window ? new_window_decision(url) : navigation_decision(url);
    // Staying and opening outside return at once; drop leaves the switch to reach the log line.
    switch (n) {
        case Navigation::stay:
            return {WebNavigation::stay, {}};
        case Navigation::open_outside:
            return {WebNavigation::open_outside, {}};
        case Navigation::drop:
            break;
    }
    app_log().info("Not opening an address of this scheme", {{"url", url}});
    return {WebNavigation::drop, {}};
}

NavigationAnswer DesktopHost::produced_file_navigation(std::string_view id) {
    // The file is looked up when the link is followed, so a link in an old page may lead to
    // nothing; that is logged and the click has no effect.
    auto file = server::open_produced_file(tools::os::ProducedFiles::process(), id);
    if (!file) {
        app_log().info("the file of this link is no longer there", {{"id", id}});
        return {WebNavigation::drop, {}};
    }
    // File kinds the server would show in the page are opened; the others are only shown in their
    // folder. The shell gets the canonical path, free of links and relative parts.
    const bool in_place = server::produced_file_shown_in_place(file->name);
    return {in_place ? WebNavigation::open_file : WebNavigation::show_file, file->file.canonical().string()};
}

TraySetup DesktopHost::tray() {
    TraySetup t{std::string(kTrayTitle), std::string(kTrayIcon), {}, {}};
    // Run from the build folder, the icon lies in the theme folder beside
    // the program; installed, it is in the system's hicolor theme.
    std::error_code ec;
    // For a program at /opt/orvo/orvo this looks for /opt/orvo/icons/hicolor and passes on
    // /opt/orvo/icons, the folder that holds the theme. The error_code forms keep a failed lookup
    // from throwing; the path then stays empty.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::is_directory(exe.parent_path() / "icons/hicolor", ec)) {
        t.icon_theme_path = (exe.parent_path() / "icons").string();
    }
    for (const auto& e : tray_menu_entries()) t.menu.push_back({std::string(e.id), std::string(e.label)});
    return t;
}

// Gives the notice the first time only. The flag is tested and set under one lock, so two calls at
// once cannot both get the text.
std::optional<std::pair<std::string, std::string>> DesktopHost::main_window_hidden() {
    std::lock_guard lock(mutex_);
    if (keeps_running_told_) return std::nullopt;
    keeps_running_told_ = true;
    return std::pair{std::string(kKeepsRunningTitle), std::string(kKeepsRunningBody)};
}

MenuAnswer DesktopHost::menu_event(std::string_view id) {
    // The links are needed here because the Help and Feedback entries resolve to an address, which
    // comes back in action.url.
    auto action = tray_action(id, links_);
    using K = TrayAction::Kind;
    switch (action.kind) {
        case K::none:
            return {};
        case K::show:
            return {MenuAnswer::Kind::show_main, {}};
        case K::hide:
            return {MenuAnswer::Kind::hide_main, {}};
        case K::check_update:
            return {MenuAnswer::Kind::check_update, std::string(kUpdateHookScript)};
        case K::open_url:
            return {MenuAnswer::Kind::open_url, std::move(action.url)};
        case K::quit:
            return {MenuAnswer::Kind::quit, {}};
    }
    return {};
}

void DesktopHost::quit() {
    app_log().info("Quit requested from the tray");
    // The server's shutdown wait takes the signal (every thread blocks it),
    // drains and ends the process with status 0.
    ::kill(::getpid(), SIGTERM);
}

// False tells the shell not to open the address, because the gate took it for a repeat of a recent
// one.
bool DesktopHost::admit_external_open(std::string_view url) {
    if (!gate_.admit(url)) {
        app_log().debug("Suppressed duplicate open for: " + std::string(url));
        return false;
    }
    app_log().info("Opening external URL in browser: " + std::string(url));
    return true;
}

void DesktopHost::app_scheme_request(std::string method, std::string uri, std::string content_type, std::string body,
                                     std::function<void(AppSchemeAnswer)> done) {
    // The strings are moved into the task because it outlives this call; mutable lets it move them
    // on again. It also holds this, so the host has to live until the task is done. The answer
    // reaches the shell through done, called from inside the task and not from this method.
    core::Runtime::global().post(
        [this, method = std::move(method), uri = std::move(uri), content_type = std::move(content_type),
         body = std::move(body), done = std::move(done)]() mutable {
            AppSchemeContext ctx;
            if (auto dir = config::resolve_data_dir()) ctx.data_dir = *dir;
            ctx.port = port_;
            ctx.proxy = local_server_proxy(port_);
            auto r =
                handle_app_request({std::move(method), std::move(uri), std::move(content_type), std::move(body)}, ctx);
            done(AppSchemeAnswer{r.status, std::move(r.headers), std::move(r.body)});
        },
        "orvoapp request");
}

// Answered directly, as the content is already in memory.
AppSchemeAnswer DesktopHost::packaged_interface_request(std::string_view uri) {
    return shell_asset_answer(context_.assets, uri);
}

std::optional<std::string> DesktopHost::packaged_interface_url() {
    // An empty copy gives no address, so the shell does not load a page that cannot be served.
    if (context_.assets.empty()) {
        app_log().warn("the window shell has no packaged copy of the interface to show: " +
                       std::string(context_.assets.missing_reason()));
        return std::nullopt;
    }
    app_log().info("the local server's interface did not load; showing the packaged copy");
    return std::string(kPackagedInterfaceOrigin) + "/";
}

// Waits at most 300 ms. The version must match as well, so a server of another version on this
// port counts as no answer.
bool DesktopHost::local_server_answers() {
    auto answer = probe_health("127.0.0.1", port_, std::chrono::milliseconds(300));
    return answer && answer->version == kVersion;
}

// Gives programs with different data directories different names, so they can run side by side,
// while two on the same directory share one.
std::string instance_app_id() {
    std::string id(kIdentifier);
    auto dir = config::resolve_data_dir();
    if (!dir) return id;
    fs::path default_dir;
    // A relative XDG_DATA_HOME is ignored, as if it were not set. With /data the default is
    // /data/Orvo; without the variable it is .local/share/Orvo under HOME.
    if (auto xdg = core::env::get("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        default_dir = fs::path(*xdg) / "Orvo";
    } else if (auto home = core::env::get("HOME"); home && !home->empty()) {
        default_dir = fs::path(*home) / ".local/share/Orvo";
    }
    // Compares resolved paths, so a symbolic link or a ".." does not make the default directory
    // look like another one. The weak form also accepts a directory that does not exist yet.
    if (fs::weakly_canonical(*dir) == fs::weakly_canonical(default_dir)) return id;
    // Adds the first 16 hex digits of the digest. The "d" makes this part start with a letter even
    // when the digest starts with a digit: 3fa9... becomes .d3fa9...
    return id + ".d" + core::sha256_hex(fs::weakly_canonical(*dir).string()).substr(0, 16);
}

}  // namespace orvo::app
