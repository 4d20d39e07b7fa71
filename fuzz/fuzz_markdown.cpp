// The Markdown renderer of chat messages (assistant texts, and user texts
// with their newlines as line breaks): any text renders, UTF-8 text
// renders to UTF-8 HTML (other bytes pass through; the JSON writer replaces
// them), and its safe mode holds: no raw HTML reaches the output and no link
// or image keeps a script address. The marker words that stand for a table
// past the renderer's bounds never reach the HTML.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "server/chat/chat_markdown.h"

namespace fuzz = orvo::fuzz;

namespace {

void check_safe(std::string_view text, const std::string& html) {
    if (fuzz::valid_utf8(text)) ORVO_FUZZ_CHECK(fuzz::valid_utf8(html));
    if (text.find("orvotable") == std::string_view::npos) ORVO_FUZZ_CHECK(html.find("orvotable") == std::string::npos);
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto unsafe = [&](const char* what) {
        std::fprintf(stderr, "unsafe output (%s):\n%s\n", what, html.c_str());
        fuzz::fail("the renderer's safe mode");
    };
    for (const char* bad : {"<script", "<iframe", "<object", "<embed", "<style", "<svg", "<form", "<input",
                            " href=\"javascript:", " src=\"javascript:", " href=\"vbscript:", " src=\"vbscript:",
                            " href=\"file:", " src=\"file:"}) {
        if (lower.find(bad) != std::string::npos) unsafe(bad);
    }
    // data: addresses only of the image types (alt and title texts may say anything).
    for (const char* attr : {" href=\"data:", " src=\"data:"}) {
        for (std::size_t at = 0; (at = lower.find(attr, at)) != std::string::npos; ++at) {
            std::string_view rest = std::string_view(lower).substr(at + std::string_view(attr).size());
            bool image = false;
            for (const char* type : {"image/png", "image/gif", "image/jpeg", "image/webp"}) {
                image = image || rest.starts_with(type);
            }
            if (!image) unsafe(attr);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_safe(text, orvo::server::markdown_to_html(text));
    // A user's text gets HTML only where it holds no raw HTML.
    if (auto user = orvo::server::user_message_html(text)) {
        ORVO_FUZZ_CHECK(text.find('<') == std::string_view::npos);
        check_safe(text, *user);
    }
    return 0;
}
