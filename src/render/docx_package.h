#pragma once
// The parts of a Word package around a document body: content types,
// relationships, styles (defaults only), settings, fonts, numbering and
// properties, packed as a ZIP archive in memory.
#include <expected>
#include <string>
#include <string_view>

namespace orvo::render {

// Numbering instances the body refers to: 1 is the decimal definition,
// 2 the bullets, and 3 up to 2 + `ordered_lists` one fresh decimal instance
// each (restarting at 1).
inline constexpr int kDecimalNumbering = 1;
inline constexpr int kBulletNumbering = 2;
inline constexpr int kFirstOrderedListNumbering = 3;

// `body` is the XML inside <w:body>, before the section properties, which
// give an A4 portrait page. The package bytes, or the packer's error text.
std::expected<std::string, std::string> pack_docx(std::string_view body, int ordered_lists);

}  // namespace orvo::render
