#pragma once
// Text for an XML document: escaped, and every character XML 1.0 cannot
// hold (most C0 controls, U+FFFE, U+FFFF) dropped, so no input gives a file
// that an office program refuses. Bytes that are not UTF-8 become U+FFFD.
#include <string>
#include <string_view>

namespace orvo::render {

void append_xml_text(std::string& out, std::string_view text);

}  // namespace orvo::render
