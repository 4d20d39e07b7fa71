// The screenshot pipeline in process: a 1920x1080 screen (as PNG bytes, the
// way the X11 back end hands it over) decoded, narrowed to 1280 and
// encoded as a JPEG at 65; and a whole "see" over a scan of 500 elements
// (capture, compression, reading the scan, ids, snapshot, JSON summary and
// the saved copy), on a fake back end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/fake_desktop.h"
#include "tools/desktop/capture_pipeline.h"
#include "tools/desktop/desktop_tool.h"

namespace desktop = orvo::tools::desktop;

namespace {

// A screen-like picture: flat areas with edges and some text-like noise.
std::string screen_png(int w, int h) {
    orvo::platform::RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            const bool panel = (x / 320 + y / 180) % 2;
            const bool glyph = (y % 24 < 12) && ((x * 7 + y * 13) % 11 < 4);
            p[0] = static_cast<std::uint8_t>(glyph ? 20 : panel ? 236 : 60 + x % 40);
            p[1] = static_cast<std::uint8_t>(glyph ? 20 : panel ? 236 : 90 + y % 30);
            p[2] = static_cast<std::uint8_t>(glyph ? 20 : panel ? 240 : 140);
        }
    return *orvo::platform::encode_png(img);
}

}  // namespace

static void BM_CompressScreen1080p(benchmark::State& state) {
    const std::string png = screen_png(1920, 1080);
    for (auto _ : state) {
        auto c = desktop::compress_capture(png, desktop::capture_quality("medium"));
        benchmark::DoNotOptimize(c.bytes.data());
        if (c.width != 1280) state.SkipWithError("not narrowed to 1280");
    }
    state.counters["png_KB"] = static_cast<double>(png.size()) / 1024;
}
BENCHMARK(BM_CompressScreen1080p)->Unit(benchmark::kMillisecond);

static void BM_See500Elements(benchmark::State& state) {
    // The saved copies go to a data folder of the benchmark's own.
    char pattern[] = "/tmp/orvo-bench-capture-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(pattern);
    ::setenv("ORVO_HOME", home.c_str(), 1);
    orvo::test::FakeDesktopLog log;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    desktop::DesktopTool tool(
        [&]() -> std::expected<std::unique_ptr<orvo::platform::DesktopBackend>, std::string> {
            return std::make_unique<orvo::test::FakeDesktop>(log);
        },
        [] { return std::optional<std::string>(); }, [&] { return now; });
    std::string scan = "APP||bench\nWINDOWS||1\n";
    for (int i = 0; i < 501; ++i)
        scan += fmt::format("{}||Element {}||{},{},80,24\n", i % 3 ? "AXButton" : "AXTextField", i, (i % 20) * 90, (i / 20) * 30);
    tool.scan_elements = [&](const std::string&, std::size_t) -> std::expected<std::string, std::string> { return scan; };
    const nlohmann::json input = {{"resource", "capture"}, {"action", "see"}, {"app", "bench"}, {"max_elements", 500}};
    for (auto _ : state) {
        now += std::chrono::seconds(3);  // a fresh scan each time
        auto r = desktop::dispatch_desktop(input, tool);
        if (r.is_error) state.SkipWithError(r.content.c_str());
        benchmark::DoNotOptimize(r.content.data());
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_See500Elements)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
