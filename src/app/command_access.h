#pragma once
// Which pages may call which shell commands over the window bridge.
//
// A caller is the window it runs in (its label) and the address its view
// shows. The interface is http://localhost:{port} exactly, outside /api/,
// /files/ and /apps/ (those serve other content from the same origin); an
// app page is orvoapp://{id}/... . Admitted:
//
//   save_artifact, get_window_state          interface in "main" or "prompt"
//   plugin:webview|create_webview_window,
//   plugin:window|get_all_windows,
//   plugin:window|set_focus, plugin:window|close   interface in "main"
//   plugin:notification|is_permission_granted,
//   plugin:notification|request_permission,
//   plugin:notification|notify              interface in "main" or "prompt",
//                                            and app pages in "app-{id}"
//
// Everything else is refused with "Command {name} not allowed by ACL".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvo::app {

enum class PageKind { interface, app, other };

// One admitted command: the windows it may be called from (always from the
// interface's pages).
struct CommandGrant {
    std::string_view command;
    bool from_prompt = false;  // besides "main"
    bool from_apps = false;    // app pages in their "app-{id}" window too
};

// The admitted commands, ordered by name.
std::span<const CommandGrant> command_access_table();

PageKind classify_page(std::string_view uri, std::uint16_t port);

struct CommandCaller {
    std::string window_label;
    std::string page_uri;
};

// The refusal text, or none when the command may run.
std::optional<std::string> check_command_access(std::string_view command, const CommandCaller& caller,
                                                std::uint16_t port);

std::string command_refusal(std::string_view command);

// "app-{id}": the id, or none for any other label.
std::optional<std::string> app_id_of_label(std::string_view label);
// A window an app page may be shown in: label "app-{id}" and address
// exactly orvoapp://{id}/ with an id of letters, digits, '-', '_' and '.'.
bool valid_app_window(std::string_view label, std::string_view url);

}  // namespace orvo::app
