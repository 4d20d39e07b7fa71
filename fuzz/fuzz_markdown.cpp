// Feeds arbitrary text to the Markdown renderer, whose table bounds read the
// text line by line before the renderer does. The marker words that stand
// for a table past the bounds never reach the HTML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/chat/chat_markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string html = orvo::server::markdown_to_html(text);
    if (text.find("orvotable") == std::string_view::npos && html.find("orvotable") != std::string::npos) std::abort();
    return 0;
}
