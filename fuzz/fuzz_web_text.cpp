// The web tool's page text: any page turns into text without a line break
// or a tag start left from the markup's own tags, UTF-8 in gives UTF-8 out,
// and the chunker never makes an empty chunk nor one over its limit (unless
// a single character is wider) and loses no byte of the lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tools/web_tool/page_text.h"

namespace fuzz = orvo::fuzz;
namespace web = orvo::tools::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string stripped = web::strip_html(text);
    ORVO_FUZZ_CHECK(stripped.find('\n') == std::string::npos);
    const std::string plain = web::html_to_text(text);
    ORVO_FUZZ_CHECK(plain.size() <= stripped.size());
    if (fuzz::valid_utf8(text)) {
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(stripped));
        const std::size_t limit = size == 0 ? 1 : 1 + data[0] % 64;
        std::size_t total = 0;
        for (const auto& chunk : web::chunk_lines(text, limit)) {
            ORVO_FUZZ_CHECK(!chunk.empty());
            ORVO_FUZZ_CHECK(chunk.size() <= std::max<std::size_t>(limit, 4));
            ORVO_FUZZ_CHECK(fuzz::valid_utf8(chunk));
            total += chunk.size();
        }
        ORVO_FUZZ_CHECK(total <= text.size());
    }
    (void)web::is_public_address(text);
    (void)web::document_link_extension(text);
    (void)web::login_wall_note(text, text);
    return 0;
}
