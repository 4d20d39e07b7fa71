#pragma once
// A desktop back end whose every call runs on a CallWorker, so a stuck X
// server costs the caller its limit and no more: 30 s for input, 20 s for
// reading the screen. The inner back end is shared with the calls, so one
// abandoned at its limit keeps it alive until it returns; it is let go on
// the worker too.
//
//   auto desk = platform::timed_desktop(std::move(x11), worker, {});
//   desk->click(100, 200, platform::PointerButton::left, 1);   // "Desktop action timed out after 30s"
#include <chrono>
#include <memory>

#include "platform/desktop/call_worker.h"
#include "platform/desktop/desktop_backend.h"

namespace orvo::platform {

struct DesktopTimeLimits {
    std::chrono::milliseconds call{std::chrono::seconds(30)};
    std::chrono::milliseconds capture{std::chrono::seconds(20)};
};

// `worker` must outlive the answer.
std::unique_ptr<DesktopBackend> timed_desktop(std::shared_ptr<DesktopBackend> inner, CallWorker& worker,
                                              DesktopTimeLimits limits);

}  // namespace orvo::platform
