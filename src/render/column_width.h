#pragma once
// Column fitting for the spreadsheet converter: the display width in pixels
// of a cell's content in the sheet's default font (11-point Calibri).
#include <string_view>

namespace orvo::render {

// The widest line (lines split at line feeds; a carriage return before one
// does not count).
int text_pixel_width(std::string_view text);

// 7 pixels per character of the shortest plain decimal form of the value.
int number_pixel_width(double value);

// A column's width from its widest cell: the content plus 7 pixels of
// padding, at most 1,790 pixels (255 characters).
int column_pixels(int content_width);

}  // namespace orvo::render
