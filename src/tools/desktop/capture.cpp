/*
 * Answers a screenshot request with an image and a line of text. The region is parsed in full
 * before the desktop is touched, then the back end supplies the screen size and a PNG, which goes
 * out as it is or through compress_capture. The screen size is added to the text on both paths.
 */
#include "tools/desktop/capture.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/desktop/capture_pipeline.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/desktop/image_result.h"

namespace orvo::tools::desktop {

namespace {

// Spaces are trimmed by hand because from_chars skips none, and the number must use up all that is
// left: " -5 " gives -5, while "", "10px" and a value beyond 64 bits give none.
std::optional<std::int64_t> whole_number(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

ToolResult capture_screenshot(const nlohmann::json& input, platform::DesktopBackend& desk) {
    const std::string quality = read_text(input, "quality");
    const std::string app = read_text(input, "app");
    const std::string region = read_text(input, "region");
    std::optional<platform::ScreenRect> area;
    // A named application's window is not singled out: the whole screen,
    // which shows it, is captured.
    if (app.empty() && !region.empty()) {
        std::vector<std::string_view> parts;
        std::string_view rest = region;
        // Empty pieces are kept, so "0,0,800," makes four parts and fails on the last one, while
        // "0,0,800" fails on the count.
        for (;;) {
            const auto comma = rest.find(',');
            parts.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (parts.size() != 4) return tool_result_error("Region format: 'x,y,w,h'");
        std::int64_t v[4];
        for (std::size_t i = 0; i < 4; ++i) {
            auto n = whole_number(parts[i]);
            if (!n) return tool_result_error(fmt::format("Screenshot failed: region '{}' is not four whole numbers", region));
            v[i] = *n;
        }
        area = platform::ScreenRect{v[0], v[1], v[2], v[3]};
    }
    auto screen = desk.screen();
    if (!screen) return tool_result_error(desktop_error(screen.error(), "Screenshot failed: "));
    auto png = desk.capture_png(area);
    if (!png) return tool_result_error(desktop_error(png.error(), "Screenshot failed: "));
    // A narrowed picture no longer matches the screen's pixels: at 1280 wide for a 1920 screen, x
    // 640 in the picture is x 960 on the screen. The size lets the reader scale back.
    const std::string screen_line =
        fmt::format("\nScreen {}x{}; input coordinates are screen pixels.", screen->width, screen->height);
    ToolResult r;
    // The match is exact, so "HIGH" takes the compressed path with the default quality.
    if (quality == "high") {
        r = tool_result_with_image(*png, "image/png", fmt::format("Screenshot captured (high quality, {} bytes)", png->size()));
    } else {
        auto c = compress_capture(std::move(*png), capture_quality(quality));
        r = tool_result_with_image(c.bytes, c.media_type, std::move(c.text));
    }
    r.content += screen_line;
    return r;
}

}  // namespace orvo::tools::desktop
