/*
 * Decides whether a shell command may run, from the window's label and the page it shows.
 * check_command_access finds the command's row, classifies the page with classify_page and then
 * applies the row's flags; whatever does not reach an explicit grant ends in the refusal text. The
 * table is constant, so the checks share no changing state.
 */
#include "app/command_access.h"

#include <array>

#include "app/navigation_policy.h"

namespace orvo::app {

namespace {

// The flags are from_prompt and from_apps; a row with false and no third value is for "main"
// alone.
constexpr std::array<CommandGrant, 9> kTable = {{
    {"get_window_state", true},
    {"plugin:notification|is_permission_granted", true, true},
    {"plugin:notification|notify", true, true},
    {"plugin:notification|request_permission", true, true},
    {"plugin:webview|create_webview_window", false},
    {"plugin:window|close", false},
    {"plugin:window|get_all_windows", false},
    {"plugin:window|set_focus", false},
    {"save_artifact", true},
}};

bool app_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

PageKind classify_page(std::string_view uri, std::uint16_t port) {
    auto parts = split_url(uri);
    if (!parts) return PageKind::other;
    // Any host will do here; whether it belongs to the calling window is settled in
    // check_command_access.
    if (parts->scheme == "orvoapp") return parts->host.empty() ? PageKind::other : PageKind::app;
    // The shell's own packaged copy of the interface.
    if (parts->scheme == "orvo") {
        return is_packaged_interface_uri(uri) ? PageKind::interface : PageKind::other;
    }
    // The exact origin: no user info, no other spelling of the host.
    std::string origin = "http://localhost:" + std::to_string(port);
    if (parts->scheme != "http" || parts->host != "localhost" || parts->port != port) return PageKind::other;
    // Tests the raw text as well as the parsed parts. After the origin the address must end or go
    // on with "/", "?" or "#".
    if (!uri.starts_with(origin) || (uri.size() > origin.size() && uri[origin.size()] != '/' &&
                                     uri[origin.size()] != '?' && uri[origin.size()] != '#')) {
        return PageKind::other;
    }
    for (std::string_view prefix : {"/api/", "/files/", "/apps/"}) {
        // The added slash also catches "/api" itself, while "/apis" remains an interface page.
        if (parts->path.starts_with(prefix) || parts->path + "/" == prefix) return PageKind::other;
    }
    return PageKind::interface;
}

std::span<const CommandGrant> command_access_table() { return kTable; }

std::string command_refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::optional<std::string> check_command_access(std::string_view command, const CommandCaller& caller,
                                                std::uint16_t port) {
    for (const auto& row : kTable) {
        if (row.command != command) continue;
        const PageKind page = classify_page(caller.page_uri, port);
        if (page == PageKind::app && row.from_apps) {
            auto id = app_id_of_label(caller.window_label);
            auto parts = split_url(caller.page_uri);
            if (id && parts && parts->host == *id) return std::nullopt;
            break;
        }
        if (page != PageKind::interface) break;
        if (caller.window_label == "main") return std::nullopt;
        if (caller.window_label == "prompt" && row.from_prompt) return std::nullopt;
        break;
    }
    return command_refusal(command);
}

std::optional<std::string> app_id_of_label(std::string_view label) {
    constexpr std::string_view prefix = "app-";
    // A bare "app-" carries no id and is refused.
    if (!label.starts_with(prefix) || label.size() == prefix.size()) return std::nullopt;
    auto id = label.substr(prefix.size());
    for (char c : id) {
        if (!app_id_char(c)) return std::nullopt;
    }
    return std::string(id);
}

bool valid_app_window(std::string_view label, std::string_view url) {
    auto id = app_id_of_label(label);
    return id && url == "orvoapp://" + *id + "/";
}

}  // namespace orvo::app
