#include "app/command_access.h"

#include <array>

#include "app/navigation_policy.h"

namespace orvo::app {

namespace {

enum class Windows { main_and_prompt, main_only };

struct Row {
    std::string_view command;
    Windows windows;
};

constexpr std::array<Row, 6> kTable = {{
    {"get_window_state", Windows::main_and_prompt},
    {"save_artifact", Windows::main_and_prompt},
    {"plugin:webview|create_webview_window", Windows::main_only},
    {"plugin:window|close", Windows::main_only},
    {"plugin:window|get_all_windows", Windows::main_only},
    {"plugin:window|set_focus", Windows::main_only},
}};

bool app_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

PageKind classify_page(std::string_view uri, std::uint16_t port) {
    auto parts = split_url(uri);
    if (!parts) return PageKind::other;
    if (parts->scheme == "orvoapp") return parts->host.empty() ? PageKind::other : PageKind::app;
    // The exact origin: no user info, no other spelling of the host.
    std::string origin = "http://localhost:" + std::to_string(port);
    if (parts->scheme != "http" || parts->host != "localhost" || parts->port != port) return PageKind::other;
    if (!uri.starts_with(origin) || (uri.size() > origin.size() && uri[origin.size()] != '/' &&
                                     uri[origin.size()] != '?' && uri[origin.size()] != '#')) {
        return PageKind::other;
    }
    for (std::string_view prefix : {"/api/", "/files/", "/apps/"}) {
        if (parts->path.starts_with(prefix) || parts->path + "/" == prefix) return PageKind::other;
    }
    return PageKind::interface;
}

std::string command_refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::optional<std::string> check_command_access(std::string_view command, const CommandCaller& caller,
                                                std::uint16_t port) {
    for (const auto& row : kTable) {
        if (row.command != command) continue;
        if (classify_page(caller.page_uri, port) != PageKind::interface) break;
        if (caller.window_label == "main") return std::nullopt;
        if (caller.window_label == "prompt" && row.windows == Windows::main_and_prompt) return std::nullopt;
        break;
    }
    return command_refusal(command);
}

std::optional<std::string> app_id_of_label(std::string_view label) {
    constexpr std::string_view prefix = "app-";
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
