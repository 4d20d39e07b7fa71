#pragma once
// The parts of a Word package around a document body: content types,
// relationships, styles (the defaults, Normal, one heading style per level
// and Hyperlink), settings, fonts, numbering and properties, packed as a ZIP
// archive in memory.
#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::render {

// Numbering instances the body refers to: 1 is the decimal definition,
// 2 the bullets, and 3 up to 2 + `ordered_lists` one fresh decimal instance
// each (restarting at 1).
inline constexpr int kDecimalNumbering = 1;
inline constexpr int kBulletNumbering = 2;
inline constexpr int kFirstOrderedListNumbering = 3;

// The heading styles "Heading1".."Heading6": their sizes (half points) and colour.
inline constexpr std::array<int, 6> kDocxHeadingSizes = {48, 38, 32, 28, 26, 24};
inline constexpr std::string_view kDocxHeadingColour = "0077A8";

// The relationship id of the body's link number `index` (from 0).
std::string docx_link_id(std::size_t index);

// `body` is the XML inside <w:body>, before the section properties, which
// give an A4 portrait page; `links` the targets of its w:hyperlink
// elements, in the order of their ids. The package bytes, or the packer's
// error text.
std::expected<std::string, std::string> pack_docx(std::string_view body, int ordered_lists,
                                                  const std::vector<std::string>& links = {});

}  // namespace orvo::render
