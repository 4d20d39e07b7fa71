#pragma once
// Markdown to Typst markup under a fixed page and text preamble, in one
// pass: the markup the PDF renderer compiles for a Markdown document.
#include <string>
#include <string_view>

namespace orvo::render {

// "#set page(margin: 0.85in)\n#set text(size: 11pt)\n\n", 49 bytes.
extern const std::string_view kTypstPreamble;

// A backslash before each character Typst markup would read as syntax:
// # $ * < > @ [ \ ] _ ` ~ / and =.
std::string escape_typst_text(std::string_view text);

// The whole Typst text for a Markdown document; every text converts.
std::string markdown_typst_text(std::string_view markdown);

}  // namespace orvo::render
