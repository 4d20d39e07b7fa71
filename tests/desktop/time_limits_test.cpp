// A back end that stops answering (as a stuck X server does) costs a tool
// call its limit, and the calls left running keep what they use.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fake_desktop.h"
#include "support/eventually.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Shared by the test and every back end it opens; the back ends hold it, so
// a call still running after the test has gone on touches nothing freed.
struct Stall {
    std::mutex m;
    std::condition_variable cv;
    bool stuck = true;
    std::vector<std::string> calls;
    std::atomic<int> alive{0};

    void record(std::string what) {
        std::lock_guard lock(m);
        calls.push_back(std::move(what));
    }
    void wait_while_stuck() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !stuck; });
    }
    void release() {
        {
            std::lock_guard lock(m);
            stuck = false;
        }
        cv.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(m);
        return calls;
    }
};

// Clicks and captures hang until released; the rest answer at once.
class StallingDesktop final : public platform::DesktopBackend {
public:
    explicit StallingDesktop(std::shared_ptr<Stall> s) : s_(std::move(s)) { ++s_->alive; }
    ~StallingDesktop() override { --s_->alive; }

    std::expected<platform::ScreenRect, platform::Error> screen() override {
        return platform::ScreenRect{0, 0, 64, 32};
    }
    std::expected<std::string, platform::Error> capture_png(std::optional<platform::ScreenRect>) override {
        s_->wait_while_stuck();
        s_->record("capture");
        return test::solid_png(64, 32);
    }
    std::expected<void, platform::Error> move(std::int64_t x, std::int64_t y) override {
        s_->record(fmt::format("move {},{}", x, y));
        return {};
    }
    std::expected<void, platform::Error> click(std::int64_t x, std::int64_t y, platform::PointerButton, int) override {
        s_->wait_while_stuck();
        s_->record(fmt::format("click {},{}", x, y));
        return {};
    }
    std::expected<void, platform::Error> scroll(int, int) override { return {}; }
    std::expected<void, platform::Error> drag(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {
        return {};
    }
    std::expected<void, platform::Error> press(const std::vector<platform::KeyModifier>&,
                                               const std::string& sym) override {
        s_->record("press " + sym);
        return {};
    }
    std::expected<void, platform::Error> type_text(const std::string&) override { return {}; }

private:
    std::shared_ptr<Stall> s_;
};

struct Fixture {
    std::shared_ptr<Stall> stall = std::make_shared<Stall>();
    std::atomic<bool> stall_open = false;
    DesktopTool tool{[s = stall, this]() -> std::expected<std::unique_ptr<platform::DesktopBackend>, platform::Error> {
                         if (stall_open) s->wait_while_stuck();
                         return std::make_unique<StallingDesktop>(s);
                     },
                     [] { return std::optional<std::string>(); }};
    Fixture() { tool.limits = {1s, 2s}; }
    ~Fixture() { stall->release(); }

    ToolResult run(const json& input) { return dispatch_desktop(input, tool); }
    // Once released, every call left on the worker has run: a call made
    // after them answers.
    void drain() {
        stall->release();
        ASSERT_EQ(run({{"resource", "input"}, {"action", "move"}, {"coordinate", {5, 6}}}).content,
                  "OK");
    }
};

TEST(DesktopTimeLimits, StuckCallsAnswerTheirLimit) {
    struct Case {
        json input;
        std::string content;
    };
    const Case cases[] = {
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", {100, 200}}}, "Desktop action timed out after 1s"},
        {{{"resource", "capture"}, {"action", "screenshot"}}, "Desktop action timed out after 2s"},
        {{{"resource", "capture"}, {"action", "see"}}, "Desktop action timed out after 2s"},
    };
    for (const auto& c : cases) {
        Fixture f;
        const ToolResult r = f.run(c.input);
        EXPECT_TRUE(r.is_error) << c.input.dump();
        EXPECT_EQ(r.content, c.content) << c.input.dump();
    }
}

TEST(DesktopTimeLimits, AnOpeningThatHangsAnswersTheCallLimit) {
    Fixture f;
    f.stall_open = true;
    const ToolResult r = f.run({{"resource", "input"}, {"action", "press"}, {"key", "escape"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Desktop action timed out after 1s");
    f.stall_open = false;
    f.drain();
}

TEST(DesktopTimeLimits, AnAbandonedCallKeepsItsBackEndAndFinishes) {
    Fixture f;
    EXPECT_EQ(f.run({{"resource", "input"}, {"action", "click"}, {"coordinate", {100, 200}}}).content,
              "Desktop action timed out after 1s");
    // The tool call has returned; the stuck call still holds its back end.
    EXPECT_EQ(f.stall->alive.load(), 1);
    f.stall->release();
    EXPECT_TRUE(test::eventually([&] { return f.stall->alive.load() == 0; }));
    EXPECT_EQ(f.stall->seen(), std::vector<std::string>{"click 100,200"});
}

TEST(DesktopTimeLimits, ACallQueuedPastItsLimitNeverRuns) {
    Fixture f;
    EXPECT_EQ(f.run({{"resource", "input"}, {"action", "click"}, {"coordinate", {1, 2}}}).content,
              "Desktop action timed out after 1s");
    // Waits behind the stuck click and gives up before it starts.
    const ToolResult late = f.run({{"resource", "dialog"}, {"action", "dismiss"}});
    EXPECT_TRUE(late.is_error);
    EXPECT_EQ(late.content, "Desktop action timed out after 1s");
    f.drain();
    EXPECT_EQ(f.stall->seen(), (std::vector<std::string>{"click 1,2", "move 5,6"}));
    // The tool answers as before once the back end does.
    EXPECT_EQ(f.run({{"resource", "input"}, {"action", "click"}, {"coordinate", {3, 4}}}).content, "Clicked (3,4)");
}

}  // namespace
}  // namespace orvo::tools::desktop
