#pragma once
// An X display of the test's own (Xvfb) with a window manager (openbox) on
// it; DISPLAY names it while the object lives, and both are stopped when
// it goes.
//
//   if (auto why = test::VirtualDisplay::missing()) GTEST_SKIP() << *why;
//   test::VirtualDisplay x;
//   ASSERT_TRUE(x.ready());
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.h"

namespace orvo::test {

class VirtualDisplay {
public:
    // Why there can be none: Xvfb, openbox or xprop is not on PATH.
    static std::optional<std::string> missing();

    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
    explicit VirtualDisplay(const std::string& screen = "1024x768x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The display runs and the window manager has announced itself.
    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }

private:
    EnvGuard env_;
    std::string display_;
    std::vector<pid_t> children_;
    bool ready_ = false;
};

}  // namespace orvo::test
