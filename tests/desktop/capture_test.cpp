/*
 * Checks the way of a screenshot from raw picture bytes to the answer of the tool.
 * compress_capture is tested first on its own, then tool_result_with_image, which adds a data URL
 * and a saved copy, and last dispatch_desktop, which joins both. The screen is a fake that writes
 * its calls to a log, so no display is needed and the tests can check what was asked of it. Tests
 * that save a picture first point ORVO_HOME at a temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "fake_desktop.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/desktop/capture_pipeline.h"
#include "tools/desktop/desktop_tool.h"
#include "tools/desktop/image_result.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;

// Makes a JPEG by decoding a generated PNG and encoding it again at quality 90.
std::string solid_jpeg(int w, int h) {
    auto png = platform::decode_image(test::solid_png(w, h));
    return *platform::encode_jpeg(*png, 90);
}

TEST(CapturePipeline, NarrowsAndReencodes) {
    struct Case {
        std::string bytes;
        std::string quality;
        int width, height, jpeg;
    };
    // Only the width is limited, to 1280 or for "low" to 800, and the height follows: 1080 * 1280
    // / 1920 = 720, and 1080 * 800 / 1920 = 450. Narrower pictures keep their size, even at 3000
    // rows. An empty quality and "HIGH" in capitals count as medium. For 4000x1 the scaled height
    // would be 0.2, so it is held at 1.
    const Case cases[] = {
        {test::solid_png(1920, 1080), "medium", 1280, 720, 65},
        {test::solid_png(1920, 1080), "", 1280, 720, 65},
        {test::solid_png(1920, 1080), "HIGH", 1280, 720, 65},
        {test::solid_png(1920, 1080), "low", 800, 450, 50},
        {test::solid_png(1280, 700), "medium", 1280, 700, 65},
        {test::solid_png(1000, 3000), "medium", 1000, 3000, 65},
        {solid_jpeg(1366, 768), "medium", 1280, 720, 65},  // 719.6 rounds up
        {test::solid_png(4000, 1), "low", 800, 1, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality + " " + std::to_string(c.width));
        auto out = compress_capture(c.bytes, capture_quality(c.quality));
        EXPECT_EQ(out.media_type, "image/jpeg");
        // The size is read from the encoded picture itself, so the text and the bytes are checked
        // separately.
        auto back = platform::decode_image(out.bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, c.width);
        EXPECT_EQ(back->height, c.height);
        // Kilobytes are whole numbers rounded down: 2047 bytes are shown as 1KB.
        EXPECT_EQ(out.text, fmt::format("Screenshot captured ({}KB → {}KB, {}x{} {}% JPEG)", c.bytes.size() / 1024,
                                        out.bytes.size() / 1024, c.width, c.height, c.jpeg));
    }
}

TEST(CapturePipeline, UndecodableBytesAreAnsweredAsRead) {
    std::string png = test::solid_png(64, 64);
    // A JPEG cut short: libjpeg would paint the missing rows grey at the
    // declared size (a few hundred bytes could claim 64 million pixels).
    const std::string jpeg = solid_jpeg(4000, 3000);
    // Covers plain text, half a PNG, a JPEG start with nothing usable behind it, no bytes at all,
    // and a real JPEG cut after 600 bytes. The escape \xD8 ends before "garbage" because g is not
    // a hex digit.
    const std::string cases[] = {"not a picture", png.substr(0, png.size() / 2), "\xFF\xD8garbage", "",
                                 jpeg.substr(0, 600)};
    for (const auto& bytes : cases) {
        auto out = compress_capture(bytes, capture_quality("medium"));
        EXPECT_EQ(out.bytes, bytes);
        EXPECT_EQ(out.text, fmt::format("Screenshot captured ({} bytes, uncompressed)", bytes.size()));
        // The type is told from the first two bytes alone: FF D8 means JPEG, and anything else,
        // also an empty input, is called PNG.
        EXPECT_EQ(out.media_type, bytes.starts_with("\xFF\xD8") ? "image/jpeg" : "image/png");
    }
}

TEST(ImageResult, DataUrlAndSavedCopy) {
    test::TempDir home;
    test::EnvGuard env;
    env.set("ORVO_HOME", home.path().string());
    auto r = tool_result_with_image("\x89PNGxyz", "image/png", "Shot");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.image_url, "data:image/png;base64," + core::encode_base64("\x89PNGxyz"));
    std::smatch m;
    const std::string folder = (home.path() / "files").string();
    // The four groups are the full path, the file name in it, the path repeated for sharing, and
    // the name in the served address. The checks below tie them to each other, so the texts cannot
    // point to different files.
    ASSERT_TRUE(std::regex_match(r.content, m,
                                 std::regex("Shot\nSaved to: (.*/(capture-[0-9a-f-]{36}\\.png))\\.\nTo share or display "
                                            "this image, use the path (.*) \\(served at /api/v1/files/(.*)\\)\\.")));
    EXPECT_EQ(m[1].str(), folder + "/" + m[2].str());
    EXPECT_EQ(m[3].str(), m[1].str());
    EXPECT_EQ(m[4].str(), m[2].str());
    std::ifstream in(m[1].str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "\x89PNGxyz");
    // No usable data directory: the text stays as it was.
    env.set("ORVO_HOME", (home.path() / "file").string());
    // A plain file now stands where the data directory should be, so no folder can be made below
    // it and saving fails.
    home.write("file", "x");
    EXPECT_EQ(tool_result_with_image("abc", "image/jpeg", "Shot").content, "Shot");
}

TEST(CaptureScreenshot, QualitiesAndRegions) {
    test::TempDir home;
    test::EnvGuard env;
    env.set("ORVO_HOME", home.path().string());
    // Declared before the tool, whose callback holds a reference to it, so that it outlives the
    // tool.
    test::FakeDesktopLog log;
    DesktopTool tool([&]() -> std::expected<std::unique_ptr<platform::DesktopBackend>, std::string> {
        return std::make_unique<test::FakeDesktop>(log);
    }, [] { return std::optional<std::string>(); });
    const std::string tail = "\nScreen 1920x1080; input coordinates are screen pixels.";

    auto r = dispatch_desktop({{"resource", "capture"}, {"action", "screenshot"}}, tool);
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(std::regex_search(r.content, std::regex("^Screenshot captured \\(\\d+KB → \\d+KB, 1280x720 65% JPEG\\)\n"
                                                        "Saved to: .*/files/capture-[0-9a-f-]{36}\\.jpg\\.")));
    EXPECT_TRUE(r.content.ends_with(tail));
    // "/9j/" is the base64 form of the bytes FF D8 FF, with which a JPEG starts.
    EXPECT_TRUE(r.image_url->starts_with("data:image/jpeg;base64,/9j/"));

    r = dispatch_desktop({{"resource", "capture"}, {"action", "screenshot"}, {"quality", "high"}}, tool);
    // With high quality the PNG is passed on without re-encoding, so its byte count must equal
    // that of the same picture generated here.
    const auto png_size = test::solid_png(1920, 1080).size();
    EXPECT_TRUE(r.content.starts_with(fmt::format("Screenshot captured (high quality, {} bytes)\nSaved to: ", png_size)));
    EXPECT_TRUE(r.image_url->starts_with("data:image/png;base64,"));

    // Emptied so that the log shows this call alone. The region must reach the backend as such,
    // not be cut from a full picture, and at 800 pixels wide it is not narrowed.
    log.calls.clear();
    r = dispatch_desktop({{"resource", "capture"}, {"action", "screenshot"}, {"region", "0,0,800,600"}}, tool);
    EXPECT_TRUE(r.content.starts_with("Screenshot captured (")) << r.content;
    EXPECT_NE(r.content.find(", 800x600 65% JPEG)"), std::string::npos);
    EXPECT_EQ(log.calls, std::vector<std::string>{"capture 0,0,800,600"});

    struct Bad {
        json input;
        std::string content;
    };
    // The number of parts is checked first, so three or five give the format message. Four parts
    // that are not numbers, and a region without width, each have an error of their own.
    const Bad bad[] = {
        {{{"region", "10,20,300"}}, "Region format: 'x,y,w,h'"},
        {{{"region", "1,2,3,4,5"}}, "Region format: 'x,y,w,h'"},
        {{{"region", "a,b,c,d"}}, "Screenshot failed: region 'a,b,c,d' is not four whole numbers"},
        {{{"region", "0,0,0,10"}}, "Screenshot failed: the region lies outside the screen"},
    };
    for (const auto& b : bad) {
        json in = b.input;
        in["resource"] = "capture";
        in["action"] = "screenshot";
        r = dispatch_desktop(in, tool);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, b.content);
    }
    // A region beside an app, or not a text, is not read.
    log.calls.clear();
    // Both inputs would be refused if the region were read. The log shows a plain capture for each
    // instead.
    dispatch_desktop({{"resource", "capture"}, {"action", "screenshot"}, {"region", json::array({1})}}, tool);
    dispatch_desktop({{"resource", "capture"}, {"action", "screenshot"}, {"region", "1"}, {"app", "x"}}, tool);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"capture", "capture"}));
}

}  // namespace
}  // namespace orvo::tools::desktop
