#pragma once
// Markdown of assistant messages rendered to HTML for the interface.
#include <string>
#include <string_view>

namespace orvo::server {

// CommonMark with the table and strikethrough extensions. The text comes
// from a model and is shown in a privileged window, so the renderer runs in
// its safe mode: raw HTML is left out (an HTML comment stands in its place)
// and links or images whose address is javascript:, vbscript:, file: or a
// non-image data: get an empty address.
std::string markdown_to_html(std::string_view markdown);

}  // namespace orvo::server
