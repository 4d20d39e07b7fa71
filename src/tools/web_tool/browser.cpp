// The browser and devtools resources: the gates in front of browser
// control, the action mapping, the answers built from executor results,
// page snapshots, navigation warnings and the browser search tier.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <regex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "net/url.h"
#include "tools/os/path_checks.h"
#include "tools/web_tool/browser_executor.h"
#include "tools/web_tool/page_text.h"
#include "tools/web_tool/web_internal.h"
#include "wire/answers.h"

namespace orvo::tools::web {
namespace {

using nlohmann::json;

// Built on first use and shared by the functions below.
const core::Logger& logger() {
    static const core::Logger log("orvo_tools::web_tool");
    return log;
}

// Counted in bytes of the outline, not in characters.
constexpr std::size_t kSnapshotLimit = 6000;
// Pressed before typing into a field, so that the new text replaces the old.
constexpr const char* kSelectAll = "ctrl+a";

// How one action of the tool maps to the browser: the name the executor knows it by, the input
// members passed along, and whether a page snapshot follows a successful single call.
struct ActionRow {
    std::string_view action;
    std::string_view executor;
    std::vector<std::string_view> members;
    bool snapshot;
};

// Only "fill" goes by another name in the executor, form_input. The actions history, fill_form and
// browser_batch have no row because execute_browser_action handles them itself, and this also
// keeps them out of a batch. A new action needs its members listed here, or action_args drops
// them.
const std::vector<ActionRow>& action_table() {
    static const std::vector<ActionRow> rows = {
        {"navigate", "navigate", {"url", "force"}, true},
        {"read_page", "read_page", {"filter", "depth", "maxChars", "refId"}, false},
        {"click", "click", {"ref", "selector", "coordinate", "modifiers", "click_count", "button"}, true},
        {"hover", "hover", {"ref", "coordinate"}, true},
        {"fill", "form_input", {"ref", "selector", "value"}, true},
        {"type", "type", {"text"}, true},
        {"select", "select", {"ref", "selector", "value"}, true},
        {"screenshot", "screenshot", {}, false},
        {"scroll", "scroll", {"direction", "amount", "coordinate", "ref"}, true},
        {"press", "press", {"key", "text", "repeat"}, true},
        {"drag", "drag", {"start_coordinate", "coordinate"}, true},
        {"wait", "wait", {"ms"}, false},
        {"evaluate", "evaluate", {"expression", "text"}, false},
        {"list_tabs", "list_tabs", {}, false},
        {"new_tab", "new_tab", {"url"}, false},
        {"close_tab", "close_tab", {"tabId", "tabIds"}, false},
        {"find", "find", {"query"}, false},
        {"file_upload", "file_upload", {"paths", "ref"}, true},
        {"resize_window", "resize_window", {"width", "height"}, false},
        {"read_console_messages", "read_console_messages", {"onlyErrors", "clear", "pattern", "limit"}, false},
        {"read_network_requests", "read_network_requests", {"urlPattern", "clear", "limit"}, false},
    };
    return rows;
}

// Matches the exact spelling, case included. The pointer refers to the static table and stays
// valid for the whole run.
const ActionRow* find_row(std::string_view action) {
    for (const auto& r : action_table()) {
        if (r.action == action) return &r;
    }
    return nullptr;
}

// Copies just the members the action's row names, so {"action": "click", "ref": "ref_3", "note":
// "x"} becomes {"ref": "ref_3"}. Values are passed on without a type check, and members that are
// absent stay absent instead of becoming null. An unknown action gives an empty object.
json action_args(std::string_view action, const json& source) {
    json out = json::object();
    const ActionRow* row = find_row(action);
    if (!row || !source.is_object()) return out;
    for (auto m : row->members) {
        auto it = source.find(std::string(m));
        if (it != source.end()) out[std::string(m)] = *it;
    }
    return out;
}

// A missing member, one of another type and an empty string all come back as "", so callers that
// must tell them apart look at the input themselves.
std::string str(const json& input, const char* name) {
    if (!input.is_object()) return "";
    auto it = input.find(name);
    return it != input.end() && it->is_string() ? it->get<std::string>() : "";
}

// Accepts the image either nested under "screenshot" or directly as {data, format}. If
// "screenshot" is present it alone is looked at, even when it is no object. {"data": "QUJD",
// "format": "png"} becomes "data:image/png;base64,QUJD", and without a format the image is
// labelled jpeg.
std::optional<std::string> screenshot_data_uri(const json& result) {
    const json* src = &result;
    if (result.is_object() && result.contains("screenshot")) src = &result["screenshot"];
    if (!src->is_object()) return std::nullopt;
    auto data = src->find("data");
    if (data == src->end() || !data->is_string()) return std::nullopt;
    std::string format = "jpeg";
    if (auto f = src->find("format"); f != src->end() && f->is_string()) format = f->get<std::string>();
    return "data:image/" + format + ";base64," + data->get<std::string>();
}

// dump throws on text that is not valid UTF-8, which a page can well contain. The second attempt
// puts replacement characters in its place and writes everything on one line.
std::string pretty(const json& v) {
    try {
        return v.dump(2);
    } catch (...) {
        return v.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

// The first matching group decides the hint, so the order of the tests matters: "Timeout during
// navigation" gets the advice to wait, not the one about a bad URL. The search is case-sensitive,
// which is why some words are listed in two spellings. An error that fits no group keeps the
// general advice to read the page.
std::string browser_error_with_recovery(std::string_view action, const std::string& error) {
    auto has = [&](std::string_view s) { return error.find(s) != std::string::npos; };
    std::string hint = "Try read_page to see current page state and adjust your approach.";
    if (has("Timeout") || has("timeout")) {
        hint = "The page may still be loading. Try read_page to check current state, or wait and retry.";
    } else if (has("not found") || has("No element") || has("no element")) {
        hint = "Element not found on page. Use read_page to get current page elements and their refs.";
    } else if (has("not connected") || has("disconnected")) {
        hint = "Browser disconnected. Check web(action: \"status\") and retry.";
    } else if (has("intercept") || has("overlay")) {
        hint = "Click was intercepted by an overlay/popup. Try closing it first, or click a different element.";
    } else if (has("navigation") || has("net::ERR")) {
        hint = "Navigation failed. The URL may be invalid or the site may be down. Verify the URL and retry.";
    }
    return std::string(action) + " failed: " + error + ". Recovery: " + hint;
}

// A step's outcome as text: a BrowserError or the browser's own error.
std::optional<std::string> step_error(const std::expected<browser::ActionValue, browser::BrowserError>& r) {
    if (!r) return r.error().message;
    // The call itself went through here but the browser reported a failure; a report that is no
    // string is given as its JSON text.
    if (r->browser_error) return r->value->is_string() ? r->value->get<std::string>() : r->value->dump();
    return std::nullopt;
}

// Adds the page's interactive elements so that the model has current refs without a second call.
// This is an extra: if the read fails or yields no content, `text` stays as it was and the action
// before it still counts as done.
void append_page_snapshot(const browser::BrowserExecutor& exec, std::string& text, const std::string& session_id) {
    auto r = exec.execute("read_page", json{{"filter", "interactive"}}, session_id);
    if (!r || r->browser_error || !r->value->is_object()) return;
    auto it = r->value->find("pageContent");
    if (it == r->value->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return;
    const std::string& content = it->get_ref<const std::string&>();
    std::string piece;
    if (content.size() > kSnapshotLimit) {
        // The cut first moves back to a whole UTF-8 character and then to the last line break
        // before it, so that no element line is split. With 9000 bytes and the last break at byte
        // 5950, the first 5950 bytes stay and the note counts the characters after them.
        std::size_t cut = core::floor_char_boundary(content, kSnapshotLimit);
        auto nl = std::string_view(content).substr(0, cut).rfind('\n');
        if (nl != std::string_view::npos) cut = nl;
        piece = content.substr(0, cut) + "\n\n[..." + std::to_string(char_count(std::string_view(content).substr(cut))) +
                " chars truncated. Use read_page with refId to zoom into a section, or filter: \"interactive\" for only "
                "interactive elements.]";
    } else {
        piece = content;
    }
    text += "\n\n## Page Snapshot (interactive elements)\n" + piece;
}

// Puts a warning in front of the text of a completed navigation, and counts the visit to its site.
// The text already holds the page snapshot by then, so the markers are looked for in both.
void annotate_navigation(const WebTool& tool, const std::string& session_id, const std::optional<std::string>& url,
                         std::string& text) {
    const std::string lower = core::lowercase_unicode(text);
    bool error_page = false;
    for (std::string_view m : {"404", "not found", "page not found", "error", "403", "503", "502", "access denied",
                               "server error"}) {
        // These words count only at the start of a quoted title, as in Title: "404 Not Found". A
        // body that merely mentions 404 does not match, whereas the longer phrases in the next
        // loop may stand anywhere.
        error_page = error_page || lower.find("title: \"" + std::string(m)) != std::string::npos;
    }
    for (std::string_view m : {"oops! we are having trouble", "this page isn't available", "this page can't be found",
                               "the page you requested was not found"}) {
        error_page = error_page || lower.find(m) != std::string::npos;
    }
    if (error_page) {
        text = "⚠ ERROR PAGE — This URL returned a 404/error page. Do NOT call read_page on this page. Instead: navigate "
               "to the site's homepage and use their search function, or use web(action: \"search\") to find a working "
               "URL.\n\n" +
               text;
    } else if (auto note = login_wall_note(url.value_or(""), text)) {
        text = *note + "\n\n" + text;
    }
    // Counting needs an address with a site; without one the visit goes unrecorded.
    if (!url || url->empty()) return;
    const std::string site = site_origin(*url);
    if (site.empty()) return;
    std::uint32_t count = 0;
    {
        // The lock covers the clean-up and the counting, as the map is shared by all sessions of
        // the tool. Only the number leaves this block, so the warning is put together without
        // holding the lock.
        const auto now = tool.steady_now();
        std::lock_guard lk(tool.visits_mu);
        // A session goes as a whole, and only when none of its sites was visited in the last hour.
        // One recent visit therefore keeps the older counts of the same session alive.
        std::erase_if(tool.site_visits, [&](const auto& kv) {
            for (const auto& [s, v] : kv.second) {
                if (now - v.last < std::chrono::seconds(3600)) return false;
            }
            return true;
        });
        auto& visit = tool.site_visits[session_id][site];
        if (visit.count == 0) visit.last = now;
        visit.count += 1;
        visit.last = now;
        count = visit.count;
    }
    // The first and second visits pass without remark; the third and each later one get the
    // advice. Different pages of one site add to the same count.
    if (count >= 3) {
        text += "\n\n⚠ You have navigated to this site " + std::to_string(count) +
                " times in this session. If you're not making progress, STOP and try a different approach: use "
                "web(action: search) to find an alternative source, or use wait(ms: 3000) before read_page if content "
                "is loading slowly.";
    }
}

// Serves both fill_form and browser_batch. All items are turned into steps before any is sent, so
// a malformed item rejects the call with the page untouched. Address and upload rules are not
// applied in this function; its caller checks the list first.
ToolResult run_batch(const WebTool& tool, const browser::BrowserExecutor& exec, const std::string& session_id,
                     const json& input, bool form) {
    (void)tool;
    std::vector<browser::BatchStep> steps;
    const char* list_name = form ? "fields" : "actions";
    auto list = input.is_object() ? input.find(list_name) : input.end();
    if (list == input.end() || !list->is_array() || list->empty()) {
        return tool_result_error(form ? "fill_form requires a non-empty 'fields' array. Each field: {ref, value}.\n"
                                        "Example: web(action: \"fill_form\", fields: [{ref: \"ref_3\", value: \"John\"}])"
                                      : "browser_batch requires a non-empty 'actions' array");
    }
    for (const auto& item : *list) {
        if (form) {
            if (!item.is_object() || !item.contains("ref") || !item["ref"].is_string()) {
                return tool_result_error("Each field in fill_form must have a 'ref'.");
            }
            if (!item.contains("value")) return tool_result_error("Each field in fill_form must have a 'value'.");
            const json& ref = item["ref"];
            const json& value = item["value"];
            // Text is entered the way a person would do it: click, select all, type. Other values,
            // such as true for a checkbox, are set directly. The fields {ref_3, "Ann"} and {ref_5,
            // true} thus make 3 + 1 = 4 steps.
            if (value.is_string()) {
                steps.push_back({"click", json{{"ref", ref}}});
                steps.push_back({"press", json{{"key", kSelectAll}}});
                steps.push_back({"type", json{{"text", value}}});
            } else {
                steps.push_back({"form_input", json{{"ref", ref}, {"value", value}}});
            }
        } else {
            if (!item.is_object() || !item.contains("action") || !item["action"].is_string()) {
                return tool_result_error("Each action in browser_batch must have an 'action' field");
            }
            const std::string action = item["action"].get<std::string>();
            // Actions without a row are refused, so batches cannot be nested.
            const ActionRow* row = find_row(action);
            if (!row) {
                return tool_result_error("browser_batch: unsupported action '" + action +
                                         "'. Use individual tool calls for tab/console/network actions.");
            }
            if (action == "file_upload" || action == "navigate" || action == "new_tab") {
                // Checked like single actions below; a batch does not get around it.
            }
            steps.push_back({std::string(row->executor), action_args(action, item)});
        }
    }
    auto r = exec.execute_batch(steps, session_id, true);
    // This is the failure of the batch as a whole. A single step that fails shows up below as a
    // string among the results.
    if (!r) return tool_result_error(std::string(form ? "fill_form" : "browser_batch") + " failed: " + r.error().message);
    std::string text;
    if (form) {
        // Counts the fields asked for rather than the steps, which are up to three per field. The
        // first failed step replaces this sentence.
        text = "Filled " + std::to_string(list->size()) + " field(s).";
        for (const auto& e : *r) {
            if (std::holds_alternative<std::string>(e)) {
                text = "fill_form partially failed: " + std::get<std::string>(e);
                break;
            }
        }
    } else {
        // Every action made exactly one step, so result i belongs to item i of the list and can
        // take its name from there. The total in the text is the number of results that came back.
        // If none failed, only the last step's output is shown.
        const std::size_t n = r->size();
        std::string last_name = "unknown", last_output;
        bool stopped = false;
        for (std::size_t i = 0; i < n; ++i) {
            std::string name = "unknown";
            if (i < list->size() && (*list)[i].is_object() && (*list)[i].contains("action") &&
                (*list)[i]["action"].is_string()) {
                name = (*list)[i]["action"].get<std::string>();
            }
            const auto& e = (*r)[i];
            if (std::holds_alternative<std::string>(e)) {
                text = "Step " + std::to_string(i + 1) + "/" + std::to_string(n) + " (" + name +
                       ") failed: " + std::get<std::string>(e);
                stopped = true;
                break;
            }
            const json& v = *std::get<core::JsonValue>(e);
            last_name = name;
            if (v.is_object() && v.contains("text") && v["text"].is_string()) {
                last_output = v["text"].get<std::string>();
            } else if (v.is_object() && v.contains("pageContent") && v["pageContent"].is_string()) {
                last_output = v["pageContent"].get<std::string>();
            } else {
                // Replacing bad UTF-8 keeps this dump from throwing after the steps have already
                // run.
                last_output = v.dump(-1, ' ', false, json::error_handler_t::replace);
            }
        }
        if (!stopped) text = "Batch completed (" + std::to_string(n) + " actions). " + last_name + ": " + last_output;
    }
    // The snapshot is added after a failed step too, because earlier steps may have changed the
    // page. Such an answer is not marked as an error; the failure stands in its text.
    append_page_snapshot(exec, text, session_id);
    return tool_result_ok(std::move(text));
}

// http and https only, for navigate and new_tab.
bool web_url(const std::string& url) {
    // An address that cannot be parsed is refused like one with another scheme.
    auto p = net::parse_url(url);
    return p && (p->scheme == "http" || p->scheme == "https");
}

// Gives the text of the first refusal, or nothing when no path is refused. A missing `paths` is no
// refusal here, and neither is an empty array. The batch branch calls this for each upload item as
// well.
std::optional<std::string> check_upload_paths(const json& input) {
    auto it = input.find("paths");
    if (it == input.end()) return std::nullopt;
    if (!it->is_array()) return "file_upload requires 'paths' to be an array of absolute file paths.";
    for (const auto& p : *it) {
        if (!p.is_string()) return "file_upload requires 'paths' to be an array of absolute file paths.";
        // Both checks look at the expanded path, not at the text as it was written.
        const std::string path = os::expand_path_text(p.get<std::string>());
        if (auto refusal = os::check_sensitive_path(path, "read")) return refusal;
        if (auto abs = os::lexical_absolute(path)) {
            if (auto reason = os::protected_path_reason(*abs)) {
                // The message names the absolute path, which can differ from what the model
                // passed.
                return "blocked: upload of " + *abs + " is not allowed (" + *reason + ")";
            }
        }
    }
    return std::nullopt;
}

// Runs one action, with the rules in front: special forms and refusals come first, then the table
// lookup, the call, and the answer built from its result. Whether a browser is there at all was
// settled by browser_resource. Keep new refusals above the calls to the executor, since an action
// cannot be taken back.
ToolResult execute_browser_action(const WebTool& tool, const browser::BrowserExecutor& exec, const std::string& action,
                                  const std::string& session_id, const json& input) {
    if (action == "history") {
        // Any direction other than "forward", a missing one included, goes back.
        const char* which = str(input, "direction") == "forward" ? "go_forward" : "go_back";
        auto r = exec.execute(which, json::object(), session_id);
        if (auto e = step_error(r)) return tool_result_error(browser_error_with_recovery("history", *e));
        std::string text = "Done";
        if (r->value->is_object() && r->value->contains("text") && (*r->value)["text"].is_string()) {
            text = (*r->value)["text"].get<std::string>();
        }
        append_page_snapshot(exec, text, session_id);
        return tool_result_ok(std::move(text));
    }
    if (action == "new_tab") {
        const std::string url = str(input, "url");
        // An empty tab is refused; navigate without a URL, by contrast, is left to the executor.
        if (url.empty() || url == "about:blank") {
            return tool_result_error(
                "new_tab requires a URL. Use navigate to change the current tab, or new_tab with a specific URL.");
        }
    }
    if ((action == "navigate" || action == "new_tab") && input.is_object() && input.contains("url") &&
        input["url"].is_string() && !web_url(input["url"].get<std::string>())) {
        return tool_result_error(action + " takes only http and https URLs.");
    }
    // Must stay ahead of the lookup and the call below, which pass the paths on as given.
    if (action == "file_upload") {
        if (auto refusal = check_upload_paths(input)) return tool_result_error(*refusal);
    }
    if (action == "fill_form") return run_batch(tool, exec, session_id, input, true);
    if (action == "browser_batch") {
        // Walks the whole list before run_batch sends anything, so a refused third action does not
        // leave the first two done.
        if (auto list = input.find("actions"); list != input.end() && list->is_array()) {
            for (const auto& item : *list) {
                // Skipped without a message because run_batch rejects such an item itself.
                if (!item.is_object() || !item.contains("action") || !item["action"].is_string()) continue;
                const std::string a = item["action"].get<std::string>();
                if (a == "navigate" && item.contains("url") && item["url"].is_string() &&
                    !web_url(item["url"].get<std::string>())) {
                    return tool_result_error("navigate takes only http and https URLs.");
                }
                if (a == "file_upload") {
                    if (auto refusal = check_upload_paths(item)) return tool_result_error(*refusal);
                }
            }
        }
        return run_batch(tool, exec, session_id, input, false);
    }
    const ActionRow* row = find_row(action);
    if (!row) {
        return tool_result_error("Browser action '" + action +
                                 "' is not supported. Available: navigate, read_page, click, hover, fill, type, select, "
                                 "screenshot, scroll, press, drag, wait, evaluate, list_tabs, new_tab, close_tab, "
                                 "history, find, file_upload, fill_form, browser_batch");
    }
    std::string executor(row->executor);
    // The table knows one click, the executor several. The right button wins over the count, so
    // button "right" with click_count 2 is a single right_click. Counts other than 2 and 3 remain
    // a plain click.
    if (action == "click") {
        if (str(input, "button") == "right") {
            executor = "right_click";
        } else {
            std::int64_t count = 1;
            if (auto it = input.find("click_count");
                it != input.end() && (it->is_number_unsigned() || it->is_number_integer())) {
                count = it->get<std::int64_t>();
            }
            if (count == 2) executor = "double_click";
            if (count == 3) executor = "triple_click";
        }
    } else if (action == "scroll" && input.contains("ref") && !input.contains("direction")) {
        executor = "scroll_to";
    }
    // Looks up members by the action, not by the executor's name: double_click or scroll_to has no
    // row and would lose its arguments.
    json args = action_args(action, input);
    logger().info("browser extension execute", {{"tool", executor}, {"action", action}, {"session_id", session_id}});
    auto r = exec.execute(executor, args, session_id);
    if (auto e = step_error(r)) {
        logger().warn("browser extension result ERROR", {{"tool", executor}, {"action", action}, {"error", *e}});
        // A page too large to read is tried again with smaller requests: depth 5, then depth 3,
        // both without the caller's filter, and last the caller's own arguments narrowed to
        // interactive elements. The first non-empty page is the answer. If all three fail, the
        // original error is reported.
        if (action == "read_page" && (e->find("character limit") != std::string::npos ||
                                      e->find("Output exceeds") != std::string::npos)) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                // Each attempt starts from the caller's arguments, so the last one has the
                // caller's depth again, not 3.
                json retry = args;
                if (attempt < 2) {
                    retry["depth"] = attempt == 0 ? 5 : 3;
                    retry.erase("filter");
                } else {
                    retry["filter"] = "interactive";
                }
                retry["maxChars"] = 50000;
                auto rr = exec.execute("read_page", retry, session_id);
                if (rr && !rr->browser_error && rr->value->is_object() && rr->value->contains("pageContent") &&
                    (*rr->value)["pageContent"].is_string() && !(*rr->value)["pageContent"].get<std::string>().empty()) {
                    // Leaves the function directly, so the login note and the length test further
                    // down do not apply to this page.
                    return tool_result_ok(spill_long_output((*rr->value)["pageContent"].get<std::string>(), std::nullopt,
                                                            tool.config().spill_folder));
                }
            }
        }
        return tool_result_error(browser_error_with_recovery(action, *e));
    }
    logger().info("browser extension result OK", {{"tool", executor}, {"action", action}});
    const json& v = *r->value;
    std::string text;
    std::optional<std::string> image;
    // A "text" member wins for every action; the later branches deal with results that have none.
    if (v.is_object() && v.contains("text") && v["text"].is_string()) {
        text = v["text"].get<std::string>();
        image = screenshot_data_uri(v);
    } else if (action == "read_page") {
        text = v.is_object() && v.contains("pageContent") && v["pageContent"].is_string()
                   ? v["pageContent"].get<std::string>()
                   : "";
    } else if (action == "evaluate") {
        text = result_text(v);
        image = screenshot_data_uri(v);
    } else if (action == "screenshot" && screenshot_data_uri(v)) {
        // The image data travels in image_url, and the text only says that there is one.
        text = "Screenshot captured.";
        image = screenshot_data_uri(v);
    } else {
        // Results without a shape of their own, such as a list of tabs, are shown as indented
        // JSON.
        text = pretty(v);
    }
    // Comes before the navigation notes so that they can go in front of the page text and the
    // snapshot together.
    if (row->snapshot) append_page_snapshot(exec, text, session_id);
    if (action == "navigate") {
        // A navigation also shows the page. If the extra screenshot fails, the answer simply has
        // no image.
        if (!image) {
            auto shot = exec.execute("screenshot", json::object(), session_id);
            if (shot && !shot->browser_error) image = screenshot_data_uri(*shot->value);
        }
        std::optional<std::string> url;
        if (input.contains("url") && input["url"].is_string()) url = input["url"].get<std::string>();
        annotate_navigation(tool, session_id, url, text);
    }
    // The address is not known at this point, so the note is judged from the page text alone.
    if (action == "read_page") {
        if (auto note = login_wall_note("", text)) text = *note + "\n\n" + text;
    }
    // Up to 15000 bytes stay in the answer. The login note is already part of the text and counts
    // towards the limit.
    if ((action == "read_page" || action == "evaluate") && text.size() >= 15001) {
        text = spill_long_output(text, std::nullopt, tool.config().spill_folder);
    }
    ToolResult out = tool_result_ok(std::move(text));
    out.image_url = std::move(image);
    return out;
}

}  // namespace

// The first of these members that exists decides, whatever its type: {"result": 42, "value": "x"}
// gives "42". Values that are not strings come back as JSON text, so a null gives "null". An
// object with none of the members, or any other result that is no string, gives "".
std::string result_text(const json& result) {
    if (result.is_object()) {
        for (const char* name : {"text", "result", "value", "pageContent"}) {
            auto it = result.find(name);
            if (it == result.end()) continue;
            if (it->is_string()) return it->get<std::string>();
            try {
                return it->dump();
            } catch (...) {
                // Bad UTF-8 makes the dump throw; the caller then gets empty text rather than an
                // exception.
                return "";
            }
        }
    }
    return result.is_string() ? result.get<std::string>() : "";
}

// Tells listeners that a session wanted the extension and did not have it. It only sends the
// event, so callers still have to return their own answer or go on with the built-in browser.
void emit_extension_disconnected(const WebTool& tool, std::string_view reason, std::string_view session_id) {
    tool.emit("browser_extension_disconnected",
              json(wire::answers::BrowserExtensionDisconnectedFrameData{.reason = std::string(reason),
                                                                        .session_id = std::string(session_id)}));
}

// The gates stand in a fixed order: no executor, the status question, server mode, then the wait
// for a connection. Only after them does an action reach the browser. `scope` limits which
// remembered pages a navigation may reuse, while `session_id` says whose tab is moved.
ToolResult browser_resource(const WebTool& tool, const json& input, const std::string& session_id,
                            const std::string& scope) {
    const std::string action = str(input, "action");
    if (!tool.browser()) {
        return tool_result_error(
            "Browser automation is not available. Use web(action: \"fetch\", url: \"...\") for HTTP requests instead.");
    }
    const auto& exec = *tool.browser();
    const bool connected = exec.extension_connected();
    const bool builtin = exec.has_builtin_browser();
    const bool available = connected || builtin;
    // Answered before the connection gates, so it works, and sends no event, when nothing is
    // connected.
    if (action == "status") {
        std::string line = connected ? "Browser extension connected. Ready. Use read_page to see the current page."
                           : builtin ? "Built-in Chrome (CDP) available as a fallback. Use read_page to see the current page."
                                     : "No browser backend available. Connect the Orvo Chrome/Brave extension.";
        return tool_result_ok(std::string("Extension: ") + (connected ? "true" : "false") +
                              ", Built-in Chrome: " + (builtin ? "true" : "false") + "\n" + line);
    }
    // Only the presence of the variable counts, not its value. Returning here comes before the
    // event below, so nobody is asked to connect an extension.
    if (std::getenv("ORVO_SERVER_MODE") && !connected && !builtin) {
        return tool_result_error(
            "Browser automation isn't available on this cloud bot. Use web(action: \"fetch\", url: ...) instead — it "
            "returns the page's extracted text — or web(action: \"search\", query: ...).");
    }
    // Sent even if the built-in browser can take over and the action goes on.
    if (!connected) emit_extension_disconnected(tool, "not_connected", session_id);
    if (!available) {
        // With neither backend ready, an extension that is expected back gets the grace period. If
        // it returns in time, the action continues as usual.
        if (exec.available_or_reconnecting(tool.config().reconnect_grace)) {
            if (!exec.wait_until_connected(tool.config().reconnect_grace)) {
                emit_extension_disconnected(tool, "reconnecting", session_id);
                return tool_result_error("Browser extension reconnecting — try again in a moment.");
            }
        } else {
            emit_extension_disconnected(tool, "not_connected", session_id);
            return tool_result_error("No browser backend available. Connect the Orvo Chrome/Brave extension.");
        }
    }
    const bool navigate_url = action == "navigate" && input.contains("url") && input["url"].is_string();
    const std::string url = navigate_url ? input["url"].get<std::string>() : "";
    if (navigate_url) {
        // Checked before the tab moves, because opening such a link starts a download. The answer
        // is not an error and points the model to a page it can read.
        if (auto ext = document_link_extension(url)) {
            logger().info("skipping navigate to binary file URL (would trigger download)", {{"url", url}, {"ext", *ext}});
            return tool_result_ok("Skipped: " + url + " is a ." + *ext +
                                  " file the browser can't display (opening it only triggers a download). Find the "
                                  "information on an HTML page instead — e.g. the article's abstract/landing page rather "
                                  "than the file itself.");
        }
    }
    ToolResult answer = execute_browser_action(tool, exec, action, session_id, input);
    if (navigate_url && !answer.is_error) {
        // The tab always moves; a recent visit only supplies the page text.
        const bool fresh = input.contains("fresh") && input["fresh"].is_boolean() && input["fresh"].get<bool>();
        // A hit from the same scope may come from another session, as the log line's visited_by
        // shows. The old text is given with the new screenshot, and the stored entry is not
        // written again. `fresh` must be a real boolean; the string "true" still allows a hit.
        if (!fresh) {
            if (auto hit = tool.cache_get(scope, "nav:" + url)) {
                logger().info("navigate cache hit — returning cached page instead of re-visiting",
                              {{"session_id", session_id}, {"visited_by", hit->visited_by}, {"url", url}});
                ToolResult cached = tool_result_ok("[Already visited this page recently — cached content]\n\n" + hit->content);
                cached.image_url = answer.image_url;
                return cached;
            }
        }
        // Reached without a hit or with `fresh` set. Failed navigations are never stored, and the
        // stored text includes the snapshot and any warnings.
        tool.cache_put(scope, "nav:" + url, answer.content, session_id, std::nullopt);
    }
    return answer;
}

// Reads the browser's console messages. Unlike browser_resource it does not wait for an extension
// that is reconnecting, but fails at once.
ToolResult devtools_resource(const WebTool& tool, const json& input, const std::string& session_id) {
    const std::string action = str(input, "action");
    if (!tool.browser()) {
        return tool_result_error("DevTools requires browser extension. Use web(action: \"status\") to check connection.");
    }
    const auto& exec = *tool.browser();
    if (!exec.extension_connected() && !exec.has_builtin_browser()) {
        emit_extension_disconnected(tool, "not_connected", session_id);
        return tool_result_error("Browser extension not connected.");
    }
    if (action != "console") return tool_result_error("Unknown devtools action '" + action + "'. Available: console");
    json args = json::object();
    // `filter` is another name for `pattern`. The loop runs afterwards, so with {"filter": "a",
    // "pattern": "b"} the pattern sent is "b".
    if (input.contains("filter")) args["pattern"] = input["filter"];
    for (const char* m : {"pattern", "onlyErrors", "clear", "limit"}) {
        if (input.contains(m)) args[m] = input[m];
    }
    auto r = exec.execute("read_console_messages", args, session_id);
    if (auto e = step_error(r)) return tool_result_error("DevTools action failed: " + *e);
    return tool_result_ok(pretty(*r->value));
}

// Searches through a real browser in up to two ways. It first opens the search page and types the
// query, by the extension if connected, otherwise by the built-in browser; if that fails, it opens
// the results address directly. A page counts as results only when it yields at least two links.
// The last argument of format_search_results names the way that worked.
ToolResult browser_search(const WebTool& tool, const std::string& query, const std::string& session_id) {
    if (!tool.browser()) return tool_result_error("no browser backend available");
    const auto& exec = *tool.browser();
    bool connected = exec.extension_connected();
    if (!connected) emit_extension_disconnected(tool, "not_connected", session_id);
    if (!connected && !exec.has_builtin_browser()) {
        // The second call waits, and is made only when the first says that a connection may come.
        if (!exec.available_or_reconnecting(tool.config().reconnect_grace) ||
            !exec.wait_until_connected(tool.config().reconnect_grace)) {
            emit_extension_disconnected(tool, "not_connected", session_id);
            return tool_result_error("no browser backend connected");
        }
    }
    const std::string home = tool.config().brave_url + "/";
    const std::string own = brave_own_host(tool);
    const json html_expr = json{{"expression", "document.documentElement.outerHTML"}};
    // Reads the value without testing `r`, so callers must first make sure that the call
    // succeeded.
    auto parse_html = [&](const std::expected<browser::ActionValue, browser::BrowserError>& r) {
        return parse_search_result_links(result_text(*r->value), own);
    };
    // Asked again because the wait above may have brought the extension back.
    connected = exec.extension_connected();
    if (connected) {
        // Finds the first input field in the outline and captures its ref: from the line
        // searchbox "Search" [ref_12]   it takes ref_12. The role must begin the line after
        // optional blanks, and no other bracket may come before the ref.
        static const std::regex kBox(R"((?:^|\n)[ \t\r\f\v]*(?:searchbox|textbox|combobox)[^\[\n]*\[(ref_\d+)\])");
        bool ok = !step_error(exec.execute("navigate", json{{"url", home}}, session_id));
        std::string ref;
        if (ok) {
            auto page = exec.execute("read_page", json{{"filter", "interactive"}}, session_id);
            ok = !step_error(page);
            std::string outline;
            if (ok && page->value->is_object() && page->value->contains("pageContent") &&
                (*page->value)["pageContent"].is_string()) {
                outline = (*page->value)["pageContent"].get<std::string>();
            }
            std::smatch m;
            if (ok && std::regex_search(outline, m, kBox)) {
                ref = m[1].str();
            } else {
                // With no field to type into, the remaining steps are skipped and the results
                // address is tried.
                ok = false;
            }
        }
        if (ok) {
            auto batch = exec.execute_batch({{"click", json{{"ref", ref}}}, {"type", json{{"text", query}}},
                                             {"press", json{{"key", "Enter"}}}},
                                            session_id, true);
            // The batch can succeed as a call while a step in it failed, so each result is looked
            // at too.
            ok = batch.has_value();
            if (ok) {
                for (const auto& e : *batch) ok = ok && !std::holds_alternative<std::string>(e);
            }
        }
        // The pause gives the results two seconds to load. Its own outcome is ignored, since the
        // page read after it decides.
        if (ok) {
            (void)exec.execute("wait", json{{"ms", 2000}}, session_id);
            auto html = exec.execute("evaluate", html_expr, session_id);
            if (!step_error(html)) {
                auto results = parse_html(html);
                // Fewer than two links means that this was hardly a results page, so the search
                // goes on below.
                if (results.size() >= 2) return format_search_results(query, results, "extension-human");
            }
        }
        logger().warn("human search flow failed — falling back to results-URL navigation");
    } else if (exec.has_builtin_browser()) {
        bool ok = true;
        // The same flow without an outline: the field is found by a CSS selector that lists
        // several usual forms of a search box. The steps run one by one, and after a failure the
        // rest are skipped.
        for (auto [action, args] : std::initializer_list<std::pair<const char*, json>>{
                 {"navigate", json{{"url", home}}},
                 {"click", json{{"selector", "#searchbox, input[name=\"q\"], textarea[name=\"q\"], input[type=\"search\"]"}}},
                 {"type", json{{"text", query}}},
                 {"press", json{{"key", "Enter"}}}}) {
            if (!ok) break;
            ok = !step_error(exec.execute(action, args, session_id));
        }
        if (ok) {
            // Blocks this thread for the configured time while the results load.
            std::this_thread::sleep_for(tool.config().devtools_settle);
            auto html = exec.execute("evaluate", html_expr, session_id);
            if (!step_error(html)) {
                auto results = parse_html(html);
                if (results.size() >= 2) return format_search_results(query, results, "cdp-human");
            }
        }
        logger().warn("cdp human search flow failed — falling back to results-URL navigation");
    }
    // The query is encoded, so a "&" or "#" in it stays part of the search rather than ending it.
    auto nav = exec.execute("navigate", json{{"url", tool.config().brave_url + "/search?q=" + encode_query_component(query)}},
                            session_id);
    // Only a failed call ends the search here; an error reported by the browser still lets the
    // page be read.
    if (!nav) {
        logger().warn("browser search navigate failed", {{"error", nav.error().message}});
        return tool_result_error("browser search navigate failed: " + nav.error().message);
    }
    auto html = exec.execute("evaluate", html_expr, session_id);
    if (html) {
        auto results = parse_html(html);
        // The last attempt has the same threshold of two links; below it the search ends with an
        // error.
        if (results.size() >= 2) return format_search_results(query, results, "browser-nav");
    }
    logger().warn("browser search yielded no parseable results");
    return tool_result_error("browser search yielded no parseable results");
}

}  // namespace orvo::tools::web
