/*
 * Prints an application's front window as text: two header lines, then a line for each showing
 * element that has a rectangle. The work is a job handed to a11y::run, which waits for it no
 * longer than the time limit.
 */
#include "platform/desktop/accessibility.h"

#include <fmt/format.h>

#include "platform/desktop/accessibility_thread.h"
#include "platform/desktop/accessibility_tree.h"

namespace orvo::platform {

namespace {

// A label holding the field separator would end its line's label early.
// A run of separator characters is kept as one.
std::string one_field(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    // A '|' is dropped when the last character kept is also one: "a||b" becomes "a|b", while "a|b"
    // stays as it is.
    for (char c : label)
        if (c != '|' || out.empty() || out.back() != '|') out += c;
    return out;
}

}  // namespace

std::expected<std::string, Error> scan_front_window(const std::string& app, std::size_t limit,
                                                    std::chrono::milliseconds time_limit) {
    // app and limit are captured by value because a job given up at its limit still runs after
    // this function has returned.
    return a11y::run(
        [app, limit]() -> std::expected<std::string, Error> {
            auto application = a11y::find_application(app);
            if (!application) return std::unexpected(application.error());
            auto windows = a11y::windows_of(application->get());
            std::string out = fmt::format("APP||{}\nWINDOWS||{}\n", a11y::name_of(application->get()), windows.count);
            if (!windows.front) return out;
            std::size_t written = 0;
            a11y::walk_showing(windows.front.get(), [&](AtspiAccessible* e) {
                auto rect = a11y::rect_of(e);
                // An element without a rectangle is left out and does not count towards the limit,
                // but the walk still goes below it.
                if (!rect) return true;
                out += fmt::format("{}||{}||{},{},{},{}\n", a11y::ax_role(e), one_field(a11y::label_of(e)), rect->x, rect->y,
                                   rect->width, rect->height);
                // Counted after the line is written: with a limit of 2 the third line is still
                // added, then 3 <= 2 ends the walk. The extra line tells the caller that there was
                // more.
                return ++written <= limit;
            });
            return out;
        },
        time_limit);
}

}  // namespace orvo::platform
