/*
 * Carries out clipboard and notification actions and turns each outcome into a result text.
 * Clipboard access and alerts run xclip and zenity as child processes, prepared by program(),
 * while a plain notification goes through the platform layer. A clipboard write has two stages,
 * running xclip and then reading back until the text appears, and clearing is a write of empty
 * text.
 */
#include "tools/desktop/clipboard.h"

#include <array>
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/desktop/notifications.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/error_hints.h"

namespace orvo::tools::desktop {

namespace {

// Bounds an xclip run, and separately the read-back wait after a write, so a write can take about
// twice this long.
constexpr std::chrono::seconds kClipboardLimit{30};
// An alert waits for a person, but not for ever.
constexpr int kAlertSeconds = 60;

std::string seconds_text(std::chrono::seconds s) { return fmt::format("Desktop action timed out after {}s", s.count()); }

// The program with the display's variables in its environment.
std::optional<core::ProcessOptions> program(std::string_view name) {
    // None means that the executable is not on the path; the callers that answer the user word it
    // as not installed.
    auto path = core::find_executable_on_path(name);
    if (!path) return std::nullopt;
    core::ProcessOptions opts;
    opts.program = *path;
    std::vector<std::string_view> names(core::default_env_allowlist().begin(), core::default_env_allowlist().end());
    // An X client finds its server through DISPLAY and its credentials through XAUTHORITY; the bus
    // address leads to the session bus. They are added to the default list, not put in its place.
    for (std::string_view extra : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) names.push_back(extra);
    opts.env = core::allowlisted_environment(names);
    return opts;
}

std::string exit_text(const core::ProcessResult& r) {
    // Without an exit code the process is taken to have ended by a signal.
    if (r.exit_code) return fmt::format("exit status: {}", *r.exit_code);
    return fmt::format("signal: {}", r.term_signal);
}

// The clipboard's bytes as xclip reads them; none when xclip cannot run
// or times out.
std::optional<std::string> clipboard_bytes(std::chrono::milliseconds limit) {
    auto opts = program("xclip");
    if (!opts) return std::nullopt;
    opts->args = {"-selection", "clipboard", "-out"};
    opts->capture_stderr = false;
    opts->timeout = limit;
    auto done = core::run_process(*opts);
    // The exit status is not looked at, so an xclip that fails with nothing printed yields "" and
    // not none. That lets write_clipboard see a cleared clipboard as matching.
    if (!done || done->timed_out) return std::nullopt;
    return std::move(done->stdout_text);
}

// Sets the clipboard to `text` (xclip reads it all, then a copy of it stays
// behind as the selection's owner, its output going nowhere). That copy
// claims the selection after the first xclip has ended, so until it has
// run a read still gets the previous owner's text: the write is done once
// the clipboard reads back as `text`.
ToolResult write_clipboard(const std::string& text, std::string ok_text) {
    auto opts = program("xclip");
    if (!opts) return tool_result_error("Failed to write clipboard: xclip is not installed");
    opts->args = {"-selection", "clipboard", "-in"};
    opts->stdin_data = text;
    // The copy that stays behind inherits the output streams, and captured pipes would stay open
    // for as long as it owns the selection.
    opts->capture_stdout = false;
    opts->capture_stderr = false;
    opts->timeout = kClipboardLimit;
    auto done = core::run_process(*opts);
    if (!done) return tool_result_error(fmt::format("Failed to write clipboard: {}", done.error().message()));
    if (done->timed_out) return tool_result_error(seconds_text(kClipboardLimit));
    if (!done->exited_ok())
        return tool_result_error(fmt::format("xclip exited with {} — clipboard NOT updated", exit_text(*done)));
    // The wait gets a fresh limit, counted from the end of the first xclip.
    const auto until = std::chrono::steady_clock::now() + kClipboardLimit;
    // The pauses double from 5 ms up to a ceiling of 200: 5, 10, 20, 40, 80, 160, 200, 200. A
    // quick takeover is noticed early and a slow one costs few processes.
    for (auto pause = std::chrono::milliseconds(5);; pause = std::min(pause * 2, std::chrono::milliseconds(200))) {
        // Each read gets just the time that is left, so one hanging read cannot stretch the wait
        // by another full limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A read that failed is none, which differs from every string, even "". A clear is
        // therefore not confirmed by an xclip that could not run. The bytes are compared raw,
        // before any UTF-8 repair.
        if (clipboard_bytes(left) == text) return tool_result_ok(std::move(ok_text));
        std::this_thread::sleep_for(pause);
    }
    return tool_result_error(seconds_text(kClipboardLimit) + " — clipboard NOT updated");
}

// Runs xclip itself because clipboard_bytes folds a missing program, a failed start and a time-out
// into none, and each has its own message here.
ToolResult read_clipboard() {
    auto opts = program("xclip");
    if (!opts) return tool_result_error("Failed to read clipboard: xclip is not installed");
    opts->args = {"-selection", "clipboard", "-out"};
    opts->capture_stderr = false;
    opts->timeout = kClipboardLimit;
    auto done = core::run_process(*opts);
    if (!done) return tool_result_error(fmt::format("Failed to read clipboard: {}", done.error().message()));
    if (done->timed_out) return tool_result_error(seconds_text(kClipboardLimit));
    // An empty clipboard makes xclip fail with nothing printed: both read
    // as empty.
    if (done->stdout_text.empty()) return tool_result_ok("(clipboard is empty)");
    // Another program may have put any bytes on the clipboard, so they are converted before they
    // become result text.
    return tool_result_ok(core::to_utf8_lossy(done->stdout_text));
}

// The default stands in for a title that is absent or not a string; an empty string is kept as the
// title.
std::string notification_title(const nlohmann::json& input) {
    if (input.is_object() && input.contains("title") && input["title"].is_string()) return input["title"].get<std::string>();
    return "Orvo";
}

ToolResult alert(const std::string& title, const std::string& message) {
    auto opts = program("zenity");
    if (!opts)
        return tool_result_error(
            "os(resource: \"notification\", action: \"alert\") is not available on this platform: zenity is not installed");
    // Joined to their options and without markup: the texts stay texts.
    opts->args = {"--warning", "--no-markup", "--title=" + title, "--text=" + message,
                  fmt::format("--timeout={}", kAlertSeconds)};
    // Five seconds more than zenity's own time-out, 65 against 60, so zenity normally closes its
    // dialog and reports the time-out itself before this limit is reached.
    opts->timeout = std::chrono::seconds(kAlertSeconds + 5);
    auto done = core::run_process(*opts);
    if (!done) return tool_result_error(fmt::format("Command 'zenity' failed: {}", done.error().message()));
    // zenity ends with 5 at its own time-out.
    if (done->timed_out || done->exit_code == 5) return tool_result_error(seconds_text(std::chrono::seconds(kAlertSeconds)));
    if (done->exited_ok()) return tool_result_ok("OK");
    // zenity's own error text is preferred; a failure that printed nothing is told by its exit
    // status or signal.
    const std::string err(core::trim_unicode(done->stderr_text));
    return tool_result_error(err.empty() ? fmt::format("zenity exited with {}", exit_text(*done)) : err);
}

}  // namespace

ToolResult handle_clipboard(std::string_view action, const nlohmann::json& input) {
    if (action == "read") return read_clipboard();
    if (action == "write") {
        const std::string text = read_text(input, "text");
        // read_text gives "" for a missing or non-string member too, so the three cases are
        // refused alike. Emptying the clipboard takes the clear action.
        if (text.empty())
            return tool_result_error(
                missing_param_error("write", "text", "os(resource: \"clipboard\", action: \"write\", text: \"hello\")"));
        return write_clipboard(text, "Clipboard updated");
    }
    // Goes through the same read-back as a write, so OK means that the clipboard was seen empty.
    if (action == "clear") return write_clipboard("", "OK");
    return tool_result_error(fmt::format("Unknown clipboard action '{}'. Use: read, write, clear", action));
}

ToolResult handle_notification(std::string_view action, const nlohmann::json& input) {
    const std::string message = read_text(input, "message");
    if (action == "send") {
        if (message.empty())
            return tool_result_error(missing_param_error(
                "send", "message", "os(resource: \"notification\", action: \"send\", title: \"Done\", message: \"Task complete\")"));
        auto sent = platform::send_notification("Orvo", notification_title(input), message);
        if (!sent) return tool_result_error("Desktop error: " + sent.error().message());
        return tool_result_ok("OK");
    }
    if (action == "alert") {
        if (message.empty())
            return tool_result_error(missing_param_error(
                "alert", "message",
                "os(resource: \"notification\", action: \"alert\", title: \"Warning\", message: \"Something happened\")"));
        // Holds the caller until zenity ends, by a person's answer or by a time-out.
        return alert(notification_title(input), message);
    }
    return tool_result_error(fmt::format("Unknown notification action '{}'. Use: send, alert", action));
}

}  // namespace orvo::tools::desktop
