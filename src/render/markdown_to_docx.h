#pragma once
// Markdown to a Word document with fixed direct formatting: every run
// states its own size; headings, code, quotes, tables and rules differ by
// size, weight, slant, colour, font, spacing and shading. A heading also
// takes the heading style of its level (what outlines and tables of
// contents read), and a link to a web page or mail address is a hyperlink
// in the Hyperlink style.
#include <string>
#include <string_view>
#include <vector>

#include "render/render_error.h"

namespace orvo::render {

// What goes inside the document body, and how many ordered lists it
// numbers (each gets a numbering instance of its own).
struct DocxBody {
    std::string xml;
    int ordered_lists = 0;
    std::vector<std::string> links;  // the targets of its hyperlinks, by id order
};

DocxBody markdown_docx_body(std::string_view markdown);

// The .docx bytes; every text converts, only packing can fail
// ("docx pack: {}").
RenderResult markdown_to_docx(std::string_view markdown);

}  // namespace orvo::render
