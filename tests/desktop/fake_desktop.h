/*
 * Turns desktop actions into lines of text that a test can compare. Captures and input calls add
 * their line to a FakeDesktopLog before they report an outcome, so a refused call is visible as
 * well. The log is kept apart from the back end because a tool owns the back end it is given,
 * while the test reads the log afterwards. Input succeeds except for one agreed text, and captures
 * get their image from solid_png.
 */
#pragma once
// A desktop back end that records what it was asked to do and hands out a
// plain PNG of the screen's size.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop/desktop_backend.h"
#include "platform/desktop/image_codec.h"

namespace orvo::test {

inline std::string solid_png(int width, int height) {
    // Three bytes per pixel. The width is widened before multiplying, so the product is not
    // computed in int.
    platform::RgbImage img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // i / 3 is the pixel's index, so its three channels get the same value and the image is a grey
    // ramp from 0 to 250 that then starts over: pixel 251 is 0 again.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>((i / 3) % 251);
    return *platform::encode_png(img);
}

struct FakeDesktopLog {
    std::vector<std::string> calls;
};

class FakeDesktop final : public platform::DesktopBackend {
public:
    // Keeps a reference to the log, which must outlive the back end.
    FakeDesktop(FakeDesktopLog& log, int width = 1920, int height = 1080) : log_(log), w_(width), h_(height) {}

    // Not logged, so tests that compare the exact calls do not see when the size is asked for.
    std::expected<platform::ScreenRect, platform::Error> screen() override {
        return platform::ScreenRect{0, 0, w_, h_};
    }
    std::expected<std::string, platform::Error> capture_png(std::optional<platform::ScreenRect> area) override {
        if (!area) {
            log_.calls.push_back("capture");
            return solid_png(w_, h_);
        }
        log_.calls.push_back(fmt::format("capture {},{},{},{}", area->x, area->y, area->width, area->height));
        // Checked after logging: a request for an empty region leaves its line and then fails.
        if (area->width <= 0 || area->height <= 0) return std::unexpected("the region lies outside the screen");
        return solid_png(static_cast<int>(area->width), static_cast<int>(area->height));
    }
    std::expected<void, platform::Error> move(std::int64_t x, std::int64_t y) override {
        log_.calls.push_back(fmt::format("move {},{}", x, y));
        return {};
    }
    std::expected<void, platform::Error> click(std::int64_t x, std::int64_t y, platform::PointerButton b,
                                               int n) override {
        // Buttons other than right are written as "left".
        log_.calls.push_back(fmt::format("click {},{} {} x{}", x, y, b == platform::PointerButton::right ? "right" : "left", n));
        return {};
    }
    std::expected<void, platform::Error> scroll(int v, int h) override {
        log_.calls.push_back(fmt::format("scroll {} {}", v, h));
        return {};
    }
    std::expected<void, platform::Error> drag(std::int64_t x1, std::int64_t y1, std::int64_t x2,
                                              std::int64_t y2) override {
        log_.calls.push_back(fmt::format("drag {},{} {},{}", x1, y1, x2, y2));
        return {};
    }
    std::expected<void, platform::Error> press(const std::vector<platform::KeyModifier>& mods,
                                               const std::string& sym) override {
        std::string m;
        // Modifiers keep the order and the repeats they were given in, and one that is not ctrl,
        // alt or shift is written "W-". Ctrl and shift with U0074 become "press C-S-U0074".
        for (auto k : mods) m += k == platform::KeyModifier::ctrl ? "C-" : k == platform::KeyModifier::alt ? "A-" : k == platform::KeyModifier::shift ? "S-" : "W-";
        log_.calls.push_back("press " + m + sym);
        return {};
    }
    std::expected<void, platform::Error> type_text(const std::string& text) override {
        log_.calls.push_back("type " + text);
        // Lets a test make typing fail after an earlier step, such as a click, has succeeded.
        if (text == "fail") return std::unexpected("typing refused");
        return {};
    }

private:
    FakeDesktopLog& log_;
    int w_, h_;
};

}  // namespace orvo::test
