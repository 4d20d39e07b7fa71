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

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t x = start_quiet_child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten",
                           "tcp"},
                                      {}, {}, -1, fds[1]);
    ::close(fds[1]);
    if (x <= 0) {
        ::close(fds[0]);
        return;
    }
    children_.push_back(x);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    env_.set("DISPLAY", display_);
    const pid_t wm = start_quiet_child({"openbox", "--sm-disable"});
    if (wm > 0) children_.push_back(wm);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (manager_announced(display_)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

VirtualDisplay::~VirtualDisplay() { stop_quiet_children(children_); }

}  // namespace orvo::test
