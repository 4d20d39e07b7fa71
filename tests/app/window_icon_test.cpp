/*
 * Checks that the application context holds its window icon as a 32 by 32 PNG, reading signature,
 * header and size before comparing it with the file on disk.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "app/app_context.h"
#include "support/temp_dir.h"

namespace orvo::app {
namespace {

// Reads four bytes, most significant first; at + 4 must not exceed the length of s.
std::uint32_t be32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The context carries the shipped 32x32 PNG byte for byte.
TEST(WindowIcon, TheContextCarriesTheShipped32PixelPng) {
    const auto png = build_application_context().window_icon_png;
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 32u);
    EXPECT_EQ(be32(png, 20), 32u);
    EXPECT_EQ(png, test::read_file(ORVO_ICON_PNG));
}

}  // namespace
}  // namespace orvo::app
