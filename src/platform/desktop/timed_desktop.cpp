/*
 * Puts a time limit on a desktop back end by running its calls on a worker. Each override packs
 * its arguments into a closure and hands it, with one of the two limits, to a shared helper, which
 * adds its own reference to the inner back end and returns the worker's answer. Nothing here
 * touches the display on the caller's thread, not even the final release.
 */
#include "platform/desktop/timed_desktop.h"

namespace orvo::platform {

namespace {

class TimedDesktop final : public DesktopBackend {
public:
    TimedDesktop(std::shared_ptr<DesktopBackend> inner, CallWorker& worker, DesktopTimeLimits limits)
        : inner_(std::move(inner)), worker_(worker), limits_(limits) {}
    // Closing the display talks to the server too.
    ~TimedDesktop() override {
        // The reference is moved into the job, so this object's share is dropped on the worker. If
        // an abandoned call still holds a copy, the back end lives until the last copy goes. The
        // lambda is mutable because reset changes the captured pointer.
        worker_.post([inner = std::move(inner_)]() mutable { inner.reset(); });
    }

    std::expected<ScreenRect, Error> screen() override {
        // Asking for the size counts as reading the screen, so it gets the capture limit, not the
        // input one.
        return on_worker<ScreenRect>(limits_.capture, [](DesktopBackend& d) { return d.screen(); });
    }
    std::expected<std::string, Error> capture_png(std::optional<ScreenRect> area) override {
        return on_worker<std::string>(limits_.capture, [area](DesktopBackend& d) { return d.capture_png(area); });
    }
    std::expected<void, Error> move(std::int64_t x, std::int64_t y) override {
        return on_worker<void>(limits_.call, [x, y](DesktopBackend& d) { return d.move(x, y); });
    }
    std::expected<void, Error> click(std::int64_t x, std::int64_t y, PointerButton button, int count) override {
        return on_worker<void>(limits_.call, [=](DesktopBackend& d) { return d.click(x, y, button, count); });
    }
    std::expected<void, Error> scroll(int vertical, int horizontal) override {
        return on_worker<void>(limits_.call, [=](DesktopBackend& d) { return d.scroll(vertical, horizontal); });
    }
    std::expected<void, Error> drag(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
        return on_worker<void>(limits_.call, [=](DesktopBackend& d) { return d.drag(x1, y1, x2, y2); });
    }
    std::expected<void, Error> press(const std::vector<KeyModifier>& modifiers, const std::string& keysym) override {
        // Captured by copy although the parameters are references: the caller's vector and string
        // may be gone when a late call reads them.
        return on_worker<void>(limits_.call, [modifiers, keysym](DesktopBackend& d) { return d.press(modifiers, keysym); });
    }
    std::expected<void, Error> type_text(const std::string& text) override {
        return on_worker<void>(limits_.call, [text](DesktopBackend& d) { return d.type_text(text); });
    }
    std::expected<void, Error> uncover(std::int64_t x, std::int64_t y) override {
        return on_worker<void>(limits_.call, [x, y](DesktopBackend& d) { return d.uncover(x, y); });
    }

private:
    // `call` holds its arguments by value: it may outlive this frame.
    template <typename T, typename Call>
    std::expected<T, Error> on_worker(std::chrono::milliseconds limit, Call call) {
        // Captures a copy of the pointer and not `this`, so a call that runs past its limit uses
        // no member of a wrapper that may already be destroyed.
        return worker_.run<T>([inner = inner_, call] { return call(*inner); }, limit);
    }

    std::shared_ptr<DesktopBackend> inner_;
    // Not owned. The destructor still posts to it, so it has to be alive until this object is
    // gone.
    CallWorker& worker_;
    DesktopTimeLimits limits_;
};

}  // namespace

std::unique_ptr<DesktopBackend> timed_desktop(std::shared_ptr<DesktopBackend> inner, CallWorker& worker,
                                              DesktopTimeLimits limits) {
    return std::make_unique<TimedDesktop>(std::move(inner), worker, limits);
}

}  // namespace orvo::platform
