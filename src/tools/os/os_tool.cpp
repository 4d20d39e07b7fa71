#include "tools/os/os_tool.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file_index.h"
#include "platform/keyring.h"
#include "tools/os/app_resource.h"
#include "tools/os/convert_document.h"
#include "tools/desktop/desktop_tool.h"
#include "tools/os/desktop_call.h"
#include "tools/os/file_resource.h"
#include "tools/os/keychain_resource.h"
#include "tools/os/mail_resource.h"
#include "tools/os/music_resource.h"
#include "tools/os/organizer_resources.h"
#include "tools/os/settings_resource.h"
#include "tools/os/os_call_rules.h"
#include "tools/os/os_classifiers.h"
#include "tools/os/os_input.h"
#include "tools/os/read_tracker.h"
#include "tools/os/shell_tool.h"
#include "tools/permissions.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {

using nlohmann::json;

namespace {

constexpr std::string_view kResourceList =
    "file, shell, window, input, clipboard, capture, notification, ui, menu, dialog, space, shortcut, tts, dock, app, "
    "settings, music, keychain, search, mail, contacts, calendar, reminders";

// A text as one single-quoted shell word.
std::string shell_word(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// File-management actions the file resource does not have: the shell
// command that does it instead, each path one shell word.
std::optional<std::string> legacy_file_operation(const json& input) {
    if (!input.is_object()) return std::nullopt;
    if (auto it = input.find("resource"); it != input.end() && it->is_string() && !it->get<std::string>().empty())
        return std::nullopt;
    auto path = input.find("path");
    if (path == input.end() || !path->is_string()) return std::nullopt;
    const std::string action = call_action(input);
    const json* dest = nullptr;
    if (auto d = input.find("destination"); d != input.end())
        dest = &*d;
    else if (auto t = input.find("to"); t != input.end())
        dest = &*t;
    const bool dest_text = dest && dest->is_string();
    if (!one_of(action, {"rename", "delete", "remove", "mkdir", "rmdir", "trash", "copy"}) &&
        !(action == "move" && dest_text))
        return std::nullopt;
    const std::string src = shell_word(path->get<std::string>());
    const std::string dst = dest_text ? shell_word(dest->get<std::string>()) : std::string("<dst>");
    std::string command;
    if (one_of(action, {"delete", "remove", "trash"}))
        command = "rm " + src;
    else if (action == "mkdir")
        command = "mkdir -p " + src;
    else if (action == "rmdir")
        command = "rmdir " + src;
    else if (action == "copy")
        command = "cp " + src + " " + dst;
    else
        command = "mv " + src + " " + dst;
    return fmt::format(
        "The file tool only reads/writes/edits files — it has no '{}'. To move, copy, rename, or delete files, run the "
        "shell command directly: os(resource: \"shell\", action: \"exec\", command: \"{}\")",
        action, command);
}

class OsTool final : public Tool {
public:
    std::string_view name() const override { return "os"; }
    std::string description() const override { return os_tool_description(); }
    json input_schema() const override { return os_input_schema(); }
    ResourceKind resource_kind(const json& input) const override { return os_permit_resource(input); }
    bool is_read_only(const json& input) const override { return os_is_concurrency_safe(input); }
    const CallRules& call_rules() const override { return os_call_rules(); }
    ToolResult execute(const ToolContext& ctx, json input) const override {
        return execute_os(*tracker_, *shell_, ctx, std::move(input), desktop_, store_.get());
    }

    OsTool(OsDesktop desktop, std::shared_ptr<db::Store> store) : desktop_(std::move(desktop)), store_(std::move(store)) {}

private:
    OsDesktop desktop_;
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<ReadTracker> tracker_ = std::make_shared<ReadTracker>();
    std::shared_ptr<ShellTool> shell_ = std::make_shared<ShellTool>();
};

json prop(const char* type, const char* description) { return json{{"type", type}, {"description", description}}; }

}  // namespace

std::string os_tool_description() {
    return "Local machine operations — files, shell, apps, desktop automation, settings, media, credentials, search, "
           "PIM.\n"
           "\n"
           "Rules:\n"
           "- ALWAYS call this tool for file/system facts — NEVER answer from memory or training data. To read a "
           "file, call os(resource: \"file\", action: \"read\"); do NOT claim a file is missing or report its "
           "contents without calling first.\n"
           "- Prefer file actions over shell: use file read NOT shell cat, file grep NOT shell grep, file glob NOT "
           "shell find.\n"
           "- Always pass `action`. `resource` is usually inferred from the action (read→file, exec→shell, "
           "play→music); pass it ONLY to disambiguate actions shared across resources (e.g. create, list).\n"
           "- Interactive React (dashboards, charts, visualizations): write the component as a .jsx file, then "
           "convert it (action: \"convert\", to: \"html\") — Orvo transpiles it into a self-contained, renderable "
           "page. NEVER put JSX or CDN-loaded React (unpkg/esm) directly in a .html; raw JSX has no transpiler in "
           "the browser and renders blank.\n"
           "- Before edit or overwrite of an EXISTING file, read it first (edit/overwrite are rejected without a "
           "prior read). A brand-new file needs no prior read.\n"
           "- glob = find files by NAME pattern (*.md, src/**/*.rs); grep = match text INSIDE files by regex. Do not "
           "confuse them.\n"
           "- NEVER use sudo without asking the user first; on permission denied, explain and offer alternatives.\n"
           "\n"
           "Resources:\n"
           "- file: read, write, edit, glob, grep, convert — to list a directory, glob its path (pattern defaults to "
           "*); convert generates documents via embedded engines: .md→pdf/docx, .csv→xlsx, .jsx/.tsx→html "
           "(interactive React) (never use host binaries like wkhtmltopdf/pandoc)\n"
           "- shell: exec, list, poll, log, write, kill, info\n"
           "- window: list, focus, minimize, maximize, resize, close, move\n"
           "- input: click, double_click, right_click, type, press, hotkey, move, scroll, drag, paste\n"
           "- clipboard: read, write, clear\n"
           "- capture: screenshot, see\n"
           "- notification: send, alert\n"
           "- ui: tree, find, click, get_value, set_value, list_apps\n"
           "- menu: list, menus, click, status, click_status\n"
           "- dialog: detect, list, click, fill, dismiss\n"
           "- space: list, switch, move_window\n"
           "- shortcut: list, run\n"
           "- tts: speak\n"
           "- dock: badges, recent, is_running (macOS)\n"
           "- app: list, launch, quit, quit_all, activate, hide, info, frontmost\n"
           "- settings: volume, brightness, wifi, bluetooth, battery, darkmode, sleep, lock, info, mute (value: "
           "true|false)\n"
           "- music: play, pause, next, previous, status, search, volume, playlists, shuffle\n"
           "- keychain: get, find, add, delete\n"
           "- search: search (file search via OS index)\n"
           "- mail: accounts, unread, read, send, search — LOCAL Apple Mail. read/search take optional account (name "
           "or address, e.g. \"jane@acme-corp.example\") + mailbox; search is a SUBSTRING match on subject/sender (no "
           "Gmail operators like from:)\n"
           "- contacts: search, get, create, groups\n"
           "- calendar: calendars, today, upcoming, create, delete, pending, accept, decline, auto_accept, list, "
           "configure — the LOCAL Apple/Mac calendar (for Google Calendar use plugin(resource: \"gws\", ...))\n"
           "- reminders: lists, list, create, complete, delete\n"
           "\n"
           "Examples:\n"
           "  os(resource: \"file\", action: \"read\", path: \"/path/to/file.txt\")\n"
           "  os(resource: \"shell\", action: \"exec\", command: \"ls -la\")\n"
           "  os(resource: \"app\", action: \"launch\", app: \"Safari\")\n"
           "  os(resource: \"capture\", action: \"screenshot\")\n"
           "  os(resource: \"capture\", action: \"see\", app: \"Safari\") — returns snapshot_id + element IDs\n"
           "  os(resource: \"input\", action: \"click\", element_id: \"B3\") — click element from snapshot\n"
           "  os(resource: \"input\", action: \"type\", element_id: \"T1\", text: \"hello\") — focus + type\n"
           "  os(resource: \"music\", action: \"play\")\n"
           "  os(resource: \"keychain\", action: \"get\", service: \"myapp\", account: \"user@example.com\")\n"
           "  os(resource: \"mail\", action: \"unread\")";
}

json os_input_schema() {
    json p = json::object();
    json resources = json::array();
    for (auto r : os_resources()) resources.push_back(r);
    p["resource"] = {{"type", "string"},
                     {"description",
                      "Optional. The resource category — usually inferred from the action (read→file, exec→shell). "
                      "Specify it only to disambiguate actions shared across resources (e.g. create, list)."},
                     {"enum", resources}};
    p["action"] = prop("string",
                       "The operation to perform on the selected resource (e.g. resource: \"file\" → action: \"read\"; "
                       "resource: \"calendar\" → action: \"today\"). Never put a resource name here.");
    p["path"] = prop("string", "File or directory path");
    p["content"] = prop("string",
                        "REQUIRED for write. The file content to write. Must use this exact field name — not 'text' "
                        "or 'data'.");
    p["pattern"] = prop("string", "Pattern to match: filename glob (for glob action) or regex (for grep action)");
    p["old_string"] = prop("string", "String to find (for edit)");
    p["new_string"] = prop("string", "Replacement string (for edit)");
    p["replace_all"] = prop("boolean", "Replace all occurrences");
    p["offset"] = prop("integer", "Line offset for reading");
    p["limit"] = prop("integer", "Max lines/results to return");
    p["append"] = prop("boolean", "Append to file");
    p["case_insensitive"] = prop("boolean", "Case-insensitive search");
    p["glob"] = prop("string", "File filter pattern for grep");
    p["output_mode"] = {{"type", "string"},
                        {"description",
                         "Grep result format: 'content' (matching lines with context, default), 'files' (file paths "
                         "only), 'count' (match counts per file)"},
                        {"enum", {"content", "files", "count"}}};
    p["context_before"] = prop("integer", "Lines to show before each grep match (like grep -B)");
    p["context_after"] = prop("integer", "Lines to show after each grep match (like grep -A)");
    p["command"] = prop("string", "Shell command to execute");
    p["timeout"] = prop("integer", "Command timeout in seconds");
    p["session_id"] = prop("string", "Background session ID");
    p["pid"] = prop("integer", "Process ID");
    p["signal"] = prop("string", "Signal: SIGTERM, SIGKILL, SIGINT");
    p["background"] = prop("boolean", "Run command in background");
    p["cwd"] = prop("string", "Working directory to run the command in");
    p["data"] = prop("string", "stdin to write to a background session (shell write)");
    p["filter"] = prop("string", "Substring filter for shell process/session list");
    p["app"] = prop("string", "Application name");
    p["title"] = prop("string", "Window or notification title");
    p["message"] = prop("string", "Notification message");
    p["text"] = prop("string", "Text to type/write/speak");
    p["key"] = prop("string", "Key to press");
    p["keys"] = prop("string", "Key combination for hotkey");
    p["x"] = prop("integer", "X coordinate");
    p["y"] = prop("integer", "Y coordinate");
    p["x2"] = prop("integer", "End X coordinate (drag)");
    p["y2"] = prop("integer", "End Y coordinate (drag)");
    p["dx"] = prop("integer", "Scroll delta X");
    p["dy"] = prop("integer", "Scroll delta Y");
    p["width"] = prop("integer", "Width for resize/move");
    p["height"] = prop("integer", "Height for resize/move");
    p["region"] = prop("string", "Screenshot region: 'x,y,w,h'");
    p["name"] = prop("string", "Name for shortcut/menu/contact/reminder");
    p["value"] = prop("string", "Value to set");
    p["role"] = prop("string", "UI element role filter");
    p["label"] = prop("string", "UI element label");
    p["index"] = prop("integer", "Index for space/menu");
    p["voice"] = prop("string", "TTS voice name");
    p["rate"] = prop("integer", "TTS speaking rate");
    p["element_id"] = prop("string", "Element ID from a snapshot (e.g. B1, T2). Use capture(action: see) first");
    p["snapshot_id"] = prop("string", "Snapshot ID from a previous see action");
    p["max_elements"] = prop("integer", "Max elements returned by see (default: 100)");
    const json point = {{"type", "array"}, {"items", {{"type", "integer"}}}, {"minItems", 2}};
    p["coordinate"] = point;
    p["coordinate"]["description"] = "Screen point [x, y] in pixels: where to click, move or type, or the end of a drag";
    p["start_coordinate"] = point;
    p["start_coordinate"]["description"] = "Screen point [x, y] where a drag starts";
    p["ref"] = prop("string", "Element ID from capture(action: see), e.g. B1 or T2: click, move or type there");
    p["amount"] = prop("integer", "Scroll steps (default: 3, at most 50)");
    p["direction"] = {{"type", "string"}, {"description", "Scroll direction (default: down)"},
                      {"enum", {"up", "down", "left", "right"}}};
    p["button"] = prop("string", "Mouse button for click: 'right' for a right click");
    p["click_count"] = prop("integer", "2 for a double click");
    p["quality"] = {{"type", "string"},
                    {"description", "Screenshot quality: 'low' (800 px JPEG), 'medium' (1280 px JPEG, default), 'high' (PNG)"},
                    {"enum", {"low", "medium", "high"}}};
    p["service"] = prop("string", "Keychain service name");
    p["account"] = prop("string", "Keychain account, or Mail account filter (name or address) for mail read/search");
    p["password"] = prop("string", "Password to store");
    p["query"] = prop("string", "Search query (music play: the library track to play, as search lists it)");
    p["dir"] = prop("string", "Directory to search within");
    p["email"] = prop("string", "Email address");
    p["subject"] = prop("string", "Email subject");
    p["body"] = prop("string", "Email/event body");
    p["to"] = {{"oneOf", json::array({{{"type", "string"}}, {{"type", "array"}, {"items", {{"type", "string"}}}}})},
               {"description",
                "Email recipient(s). For file convert: the target format, pdf (from .md/.typ), docx (from .md), xlsx "
                "(from .csv) or html (from .jsx/.tsx — interactive React component); default pdf. Output lands next "
                "to the source."}};
    p["cc"] = {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "CC recipient(s)"}};
    p["mailbox"] = prop("string", "Mailbox name (e.g. 'INBOX', 'Sent')");
    p["calendar"] = prop("string", "Calendar name");
    p["date"] = prop("string", "Start date (e.g. '2025-03-15 10:00', 'tomorrow')");
    p["end_date"] = prop("string", "End date (defaults to start + 1 hour)");
    p["location"] = prop("string", "Event location");
    p["days"] = prop("integer", "Number of days to look ahead (default: 7)");
    p["list"] = prop("string", "Reminder list name");
    p["due_date"] = prop("string", "Due date (e.g. '2025-03-15', 'tomorrow', 'in 3 days')");
    p["priority"] = prop("integer", "Priority: 1-3=high, 4-6=medium, 7-9=low");
    p["phone"] = prop("string", "Contact phone number");
    p["company"] = prop("string", "Contact company/organization");
    p["notes"] = prop("string", "Notes or description");
    return json{{"type", "object"}, {"properties", std::move(p)}, {"required", json::array({"action"})}};
}

const OsDesktop& system_desktop() {
    static const OsDesktop desktop{platform::system_keyring(), {}, platform::indexed_files,
                                   available_document_renderers(), {}, eds_opener(), desktop_mail_accounts};
    return desktop;
}

ToolResult execute_os(ReadTracker& tracker, ShellTool& shell, const ToolContext& ctx, json input,
                      const OsDesktop& desktop, const db::Store* store) {
    // Only an object is read: the safeguards and the scope judged this very
    // object, so no other form may reach a resource.
    auto head = read_os_head(input);
    if (!head) return tool_result_error("Failed to parse input: " + head.error().message());
    if (auto legacy = legacy_file_operation(input)) return tool_result_error(*legacy);
    // The resource the registry's checks computed too.
    const std::string resource = os_call_resource(input);
    if (resource.empty()) return tool_result_error("Resource is required. Available: " + std::string(kResourceList));
    if (head->resource.empty()) input["resource"] = resource;
    if (is_server_mode() &&
        one_of(resource, {"ui", "tts", "menu", "dock", "mail", "input", "space", "window", "dialog", "capture",
                          "shortcut", "contacts", "calendar", "clipboard", "reminders", "notification"})) {
        return tool_result_error(fmt::format(
            "os(resource: \"{}\") is not available in server mode — this Orvo runs in the cloud and has no screen, "
            "input devices, or desktop apps. File, shell, and web tools work normally.",
            resource));
    }
    if (resource == "file") {
        if (head->action == "convert") return convert_document(input, desktop.renderers, ctx.allowed_paths);
        return run_file_resource(tracker, ctx.session_key, input);
    }
    if (resource == "shell") return execute_shell(shell, input, ctx.cancel);
    if (resource == "keychain") {
        return run_desktop_call("Secret Service", ctx.cancel,
                                [keyring = desktop.keyring, input = std::move(input)](const core::CancellationToken&) {
                                    return run_keychain_action(*keyring, input);
                                });
    }
    if (resource == "app") {
        return run_desktop_call("the desktop", ctx.cancel, [input = std::move(input)](const core::CancellationToken&) {
            return run_app_action(input);
        });
    }
    if (resource == "settings") {
        return run_desktop_call("settings", ctx.cancel,
                                [input = std::move(input), places = desktop.settings](const core::CancellationToken& stop) {
                                    return run_setting(input, places, stop);
                                });
    }
    if (resource == "search") {
        return run_desktop_call("the file index", ctx.cancel,
                                [input = std::move(input), index = desktop.file_index](const core::CancellationToken& stop) {
                                    if (!index) return tool_result_error("Failed to run the file index: none in this build");
                                    return run_file_search(input, index, stop);
                                });
    }
    if (resource == "music") {
        return run_desktop_call("MPRIS", ctx.cancel, [input = std::move(input)](const core::CancellationToken&) {
            return run_music_action(input);
        });
    }
    if (one_of(resource, {"mail", "contacts", "calendar", "reminders"})) {
        auto record = read_organizer_input(input);
        if (!record) return tool_result_error("Failed to parse input: " + record.error().message());
        if (resource == "contacts") return handle_contacts(head->action, *record, desktop.pim, ctx.cancel);
        if (resource == "reminders") return handle_reminders(head->action, *record, desktop.pim, ctx.cancel);
        if (resource == "calendar") return calendar_resource(head->action, *record, desktop.pim, store, ctx, desktop.mail_accounts);
        if (resource == "mail") {
            return run_desktop_call("IMAP/SMTP", ctx.cancel,
                                    [record = std::move(*record), accounts = desktop.mail_accounts](
                                        const core::CancellationToken&) { return run_mail_action(record, accounts); });
        }
    }
    if (one_of(resource, {"window", "input", "clipboard", "notification", "capture", "ui", "menu", "dialog", "space",
                          "shortcut", "tts", "dock"})) {
        return desktop::dispatch_desktop(input, desktop.automation ? *desktop.automation : desktop::system_desktop_tool());
    }
    const auto known = os_resources();
    if (std::find(known.begin(), known.end(), resource) != known.end()) {
        return tool_result_error(fmt::format("os(resource: \"{}\") is not available yet", resource));
    }
    return tool_result_error(fmt::format("Unknown resource '{}'. Available: {}", resource, kResourceList));
}

std::shared_ptr<Tool> make_os_tool(OsDesktop desktop, std::shared_ptr<db::Store> store) {
    return std::make_shared<OsTool>(std::move(desktop), std::move(store));
}

}  // namespace orvo::tools::os
