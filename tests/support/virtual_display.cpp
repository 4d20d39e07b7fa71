/*
 * Runs Xvfb and then openbox as child processes and polls the root window through xprop until a
 * window manager shows there. The constructor returns early when a step fails, and then ready_
 * stays false. The started processes are kept in children_ in the order they began, and the
 * destructor hands that list to stop_quiet_children.
 */
#include "support/virtual_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/quiet_child.h"

namespace orvo::test {

namespace {

// Judges by the first line of xprop's output: it must contain "window id". No output, or a line
// without that text, counts as not announced.
bool manager_announced(const std::string& display) {
    const std::string cmd = "DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[256] = {};
    const bool found = std::fgets(buf, sizeof buf, p) && std::string(buf).find("window id") != std::string::npos;
    ::pclose(p);
    return found;
}

}  // namespace

std::optional<std::string> VirtualDisplay::missing() {
    for (const char* p : {"Xvfb", "openbox", "xprop"}) {
        const std::string cmd = std::string("command -v ") + p + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return std::string("needs an X11 session: ") + p + " is not installed";
    }
    return std::nullopt;
}

VirtualDisplay::VirtualDisplay(const std::string& screen) {
    // With -displayfd Xvfb picks a free display number itself and reports it, so parallel test
    // runs don't compete for a fixed one.
    auto x = start_reporting_child({"Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp"});
    if (x.pid <= 0) return;
    // Recorded before the number is checked, so that an Xvfb that reported none is still stopped
    // by the destructor.
    children_.push_back(x.pid);
    const std::string number = x.line;
    if (number.empty()) return;
    display_ = ":" + number;
    // openbox gets no display argument, so DISPLAY has to name the new display before it starts.
    env_.set("DISPLAY", display_);
    const pid_t wm = start_quiet_child({"openbox", "--sm-disable"});
    if (wm <= 0) return;
    children_.push_back(wm);
    // On a busy machine openbox can take many seconds to announce itself:
    // wait while it runs, within a limit far above a quiet start's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        if (manager_announced(display_)) {
            ready_ = true;
            return;
        }
        // waitpid gives 0 while openbox runs and its pid once it has ended. That call also reaps
        // it, so the pid, pushed last, leaves children_ before the destructor could signal a
        // process that reused it.
        if (::waitpid(wm, nullptr, WNOHANG) == wm) {
            children_.pop_back();
            std::fprintf(stderr, "VirtualDisplay: openbox ended before it announced itself on %s\n", display_.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "VirtualDisplay: openbox did not announce itself on %s within 120 s\n", display_.c_str());
}

VirtualDisplay::~VirtualDisplay() { stop_quiet_children(children_); }

}  // namespace orvo::test
