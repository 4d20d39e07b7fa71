#include "tools/permissions.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "types/environment.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

constexpr std::array<PermissionCategory, 8> kCategories = {{
    {"chat", "Chat", "Respond to messages and conversations"},
    {"file", "File Access", "Read and write files on your system"},
    {"shell", "Shell Commands", "Execute terminal commands"},
    {"web", "Web Access", "Make HTTP requests and browse the web"},
    {"contacts", "Contacts & PIM", "Access your contacts, calendars, reminders and mail"},
    {"desktop", "Desktop", "Control mouse, keyboard, and windows"},
    {"media", "Media", "Access camera, microphone, and screen"},
    {"system", "System", "Access system information and settings"},
}};

constexpr std::array<std::string_view, 23> kOsResources = {
    "file", "shell", "window", "input", "clipboard", "capture", "notification", "ui",
    "menu", "dialog", "space", "shortcut", "tts", "dock", "app", "settings",
    "music", "keychain", "search", "mail", "contacts", "calendar", "reminders",
};

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

// The member's text when it is a JSON string, else nothing.
const std::string* string_member(const json& input, const char* key) {
    if (!input.is_object()) return nullptr;
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

bool non_empty_string(const json& input, const char* key) {
    const auto* s = string_member(input, key);
    return s && !s->empty();
}

bool present(const json& input, const char* key) { return input.is_object() && input.contains(key); }

std::string_view action_of(const json& input) {
    const auto* s = string_member(input, "action");
    return s ? std::string_view(*s) : std::string_view();
}

}  // namespace

std::span<const PermissionCategory> permission_categories() { return kCategories; }

std::string permission_category_title(std::string_view id) {
    for (const auto& c : kCategories) {
        if (c.id == id) return std::string(c.title);
    }
    return std::string(id);
}

bool is_file_organize_call(const json& input) {
    if (!input.is_object()) return false;
    const std::string_view action = action_of(input);
    const bool has_resource = non_empty_string(input, "resource");
    const bool has_path = string_member(input, "path") != nullptr;
    bool has_target = false;
    if (present(input, "destination")) {
        has_target = input.at("destination").is_string();
    } else if (present(input, "to")) {
        has_target = input.at("to").is_string();
    }
    if (one_of(action, {"rename", "delete", "remove", "mkdir", "rmdir", "trash", "copy"})) {
        return !has_resource && has_path;
    }
    if (action == "move") return !has_resource && has_path && has_target;
    return false;
}

std::string_view os_resource_names(std::string_view action) {
    if (one_of(action, {"read", "write", "edit", "glob", "grep", "convert"})) return "file";
    if (one_of(action, {"exec", "poll", "log"})) return "shell";
    if (one_of(action, {"type", "move", "drag", "click", "press", "paste", "hotkey", "scroll", "right_click",
                        "double_click"})) {
        return "input";
    }
    if (one_of(action, {"play", "next", "pause", "shuffle", "previous", "playlists"})) return "music";
    if (one_of(action, {"quit", "hide", "launch", "quit_all", "activate", "frontmost"})) return "app";
    if (one_of(action, {"send", "unread", "accounts"})) return "mail";
    if (action == "speak") return "tts";
    if (one_of(action, {"today", "accept", "pending", "decline", "upcoming", "calendars", "configure", "auto_accept"})) {
        return "calendar";
    }
    if (one_of(action, {"lists", "complete"})) return "reminders";
    if (action == "groups") return "contacts";
    if (one_of(action, {"see", "screenshot"})) return "capture";
    return "";
}

std::string_view organizer_field_names(const json& input) {
    if (!input.is_object()) return "";
    const std::string_view action = action_of(input);
    if ((action == "ls" || action == "list") && (non_empty_string(input, "dir") || non_empty_string(input, "path"))) {
        return "file";
    }
    if (non_empty_string(input, "date")) return "calendar";
    if (non_empty_string(input, "calendar")) return "calendar";
    if (non_empty_string(input, "end_date")) return "calendar";
    if (present(input, "days")) return "calendar";
    if (non_empty_string(input, "list")) return "reminders";
    if (non_empty_string(input, "due_date")) return "reminders";
    if (present(input, "priority")) return "reminders";
    if (non_empty_string(input, "phone")) return "contacts";
    if (non_empty_string(input, "company")) return "contacts";
    if (present(input, "to")) return "mail";
    if (non_empty_string(input, "subject")) return "mail";
    if (non_empty_string(input, "mailbox")) return "mail";
    return "";
}

std::span<const std::string_view> os_resources() { return kOsResources; }

std::string os_call_resource(const json& input) {
    if (is_file_organize_call(input)) return "file";
    if (const auto* r = string_member(input, "resource"); r && !r->empty()) return *r;
    const std::string_view action = action_of(input);
    if (std::find(kOsResources.begin(), kOsResources.end(), action) != kOsResources.end()) return std::string(action);
    if (auto r = os_resource_names(action); !r.empty()) return std::string(r);
    return std::string(organizer_field_names(input));
}

std::optional<std::string> resource_permission_category(std::string_view tool, const json& input) {
    if (tool == "os") {
        // Judged on the resource the os tool itself will route to; a
        // file-organising call is file access.
        const std::string resource = os_call_resource(input);
        if (one_of(resource, {"see", "capture", "screenshot"})) return "media";
        if (resource == "file") return "file";
        if (resource == "shell") return "shell";
        if (one_of(resource, {"system", "settings", "keychain", "platform"})) return "system";
        // The desktop's personal information shares one switch.
        if (one_of(resource, {"contacts", "mail", "calendar", "reminders"})) return "contacts";
        return "desktop";
    }
    if (tool == "web" || tool == "kinn") return "web";
    if (tool == "organizer") {
        const auto* r = string_member(input, "resource");
        if (r && one_of(*r, {"contacts", "mail", "calendar", "reminders"})) return "contacts";
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_server_mode() { return types::env_raw("ORVO_SERVER_MODE").has_value(); }

}  // namespace orvo::tools
