#pragma once
// Markdown to a Word document with fixed direct formatting: no styles, every
// run states its own size; headings, code, quotes, tables and rules differ
// by size, weight, slant, colour, font, spacing and shading.
#include <string>
#include <string_view>

#include "render/render_error.h"

namespace orvo::render {

// What goes inside the document body, and how many ordered lists it
// numbers (each gets a numbering instance of its own).
struct DocxBody {
    std::string xml;
    int ordered_lists = 0;
};

DocxBody markdown_docx_body(std::string_view markdown);

// The .docx bytes; every text converts, only packing can fail
// ("docx pack: {}").
RenderResult markdown_to_docx(std::string_view markdown);

}  // namespace orvo::render
