// Markdown to a Word document body: any input gives well-formed XML (tags
// balanced, attributes quoted, only known entities, only characters XML 1.0
// allows), so no text yields a file an office program refuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "fuzz_support.h"
#include "render/markdown_to_docx.h"

namespace fuzz = orvo::fuzz;

namespace {

bool xml_char(char32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    return c != 0xFFFE && c != 0xFFFF;
}

// Serves both text runs and attribute values. A raw angle bracket fails in either, while a bare
// double quote passes, because the caller has already cut attribute values at their closing quote.
void check_chars(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        // A length of zero must fail here, since the loop advances by n and would otherwise never
        // end.
        const std::size_t n = orvo::core::decode_utf8_char(text, i, c);
        ORVO_FUZZ_CHECK(n != 0);
        ORVO_FUZZ_CHECK(xml_char(c));
        if (c == '&') {
            // Only these four entities pass, so a numeric reference such as &#10; fails. The loop
            // then steps past the ampersand alone and reads the entity's letters as ordinary
            // characters.
            const std::string_view rest = text.substr(i);
            ORVO_FUZZ_CHECK(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                            rest.starts_with("&quot;"));
        }
        ORVO_FUZZ_CHECK(c != '<' && c != '>');
        i += n;
    }
}

// Digits are not name characters: in a tag "h1" the name stops at "h", and the left-over "1" fails
// the leading-space check on attributes.
bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':'; }

// One forward pass with a stack of open element names. The stack holds views into xml, and several
// top-level elements or text outside them are accepted.
void check_xml(std::string_view xml) {
    std::vector<std::string_view> open;
    std::size_t i = 0;
    while (i < xml.size()) {
        const std::size_t lt = xml.find('<', i);
        check_chars(xml.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
        if (lt == std::string_view::npos) break;
        // The first '>' ends the tag, even inside quotes, so a raw one in an attribute value
        // leaves that value without its closing quote and fails below.
        const std::size_t gt = xml.find('>', lt);
        ORVO_FUZZ_CHECK(gt != std::string_view::npos);
        std::string_view tag = xml.substr(lt + 1, gt - lt - 1);
        const bool closing = tag.starts_with('/');
        const bool empty = tag.ends_with('/');
        if (closing) tag.remove_prefix(1);
        if (empty) tag.remove_suffix(1);
        std::size_t n = 0;
        while (n < tag.size() && name_char(tag[n])) ++n;
        // Also refuses comments and declarations, whose first character is '!' or '?'.
        ORVO_FUZZ_CHECK(n > 0);
        const std::string_view name = tag.substr(0, n);
        // Attributes: name="value" pairs with escaped values.
        std::string_view attrs = tag.substr(n);
        while (!attrs.empty()) {
            ORVO_FUZZ_CHECK(attrs.front() == ' ');
            // For ` w:val="1"`, eq is 6 and end is 9, so the value is the one byte at 8 and ten
            // bytes are dropped.
            const std::size_t eq = attrs.find("=\"");
            ORVO_FUZZ_CHECK(eq != std::string_view::npos);
            const std::size_t end = attrs.find('"', eq + 2);
            ORVO_FUZZ_CHECK(end != std::string_view::npos);
            check_chars(attrs.substr(eq + 2, end - eq - 2));
            attrs.remove_prefix(end + 1);
        }
        if (closing) {
            ORVO_FUZZ_CHECK(!empty && !open.empty() && open.back() == name);
            open.pop_back();
        } else if (!empty) {
            open.push_back(name);
        }
        i = gt + 1;
    }
    ORVO_FUZZ_CHECK(open.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const orvo::render::DocxBody body = orvo::render::markdown_docx_body(fuzz::as_text(data, size));
    check_xml(body.xml);
    ORVO_FUZZ_CHECK(body.ordered_lists >= 0);
    return 0;
}
