/*
 * Writes a Markdown tree as Typst markup, appending to one string during a single walk. Blocks
 * write straight to that string, while text and inline marks go where target() says, since the
 * content of a table cell is held back until the table ends. Escaping has two layers:
 * escape_typst_text() handles a fixed set of characters everywhere, and text() adds the cases that
 * count only at the start of a line, which it finds by looking back at what was written.
 */
#include "render/markdown_to_typst.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include "core/utf8.h"
#include "render/unicode_space.h"
#include "render/markdown_parser.h"

namespace orvo::render {

const std::string_view kTypstPreamble = "#set page(margin: 0.85in)\n#set text(size: 11pt)\n\n";

namespace {

constexpr std::string_view kQuoteOpen = "#quote(block: true)[";

bool in_list_item(cmark_node* node) {
    cmark_node* parent = cmark_node_parent(node);
    return parent != nullptr && cmark_node_get_type(parent) == CMARK_NODE_ITEM;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The first white-space-separated word of a fence's info string.
std::string first_word(std::string_view info) {
    std::string word;
    bool started = false;
    for (std::size_t i = 0; i < info.size();) {
        char32_t c = 0xFFFD;
        std::size_t n = core::decode_utf8_char(info, i, c);
        // Where nothing decodes, one byte is stepped over, so that the loop moves on.
        if (n == 0) n = 1;
        if (unicode_space(c)) {
            // White space before the word is skipped and white space after it ends it: "  rust
            // ignore" gives "rust".
            if (started) break;
        } else {
            started = true;
            word.append(info.substr(i, n));
        }
        i += n;
    }
    return word;
}

// A fence longer than any run of backticks in the code (at least three).
std::string fence_for(std::string_view code) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // Code with a run of three backticks gets a fence of four; with a run of one it gets three.
    return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

class TypstWriter {
public:
    std::string run(cmark_node* root) {
        out_ = std::string(kTypstPreamble);
        walk_markdown(root, [this](cmark_node* node) { enter(node); }, [this](cmark_node* node) { exit(node); });
        return std::move(out_);
    }

private:
    // Inside a table cell everything goes to the cell.
    std::string& target() { return in_table_ && !cells_.empty() && in_cell_ ? cells_.back() : out_; }

    // Where Typst would read "-", "+" or "1." as a list item.
    bool at_line_start() {
        const std::string& t = target();
        const std::size_t nl = t.rfind('\n');
        // A fresh cell has no line feed yet, so its whole text counts as the line.
        std::string_view line = std::string_view(t).substr(nl == std::string::npos ? 0 : nl + 1);
        if (&t == &out_ && nl == std::string::npos) return line.empty();
        while (line.starts_with(' ')) line.remove_prefix(1);
        // A list marker just written still counts as the start: a nested item's line is "  - ",
        // which equals "- " once the spaces are cut.
        return line.empty() || line == "- " || line == "+ " || line == kQuoteOpen;
    }

    void text(std::string_view text) {
        std::string& t = target();
        if (!text.empty() && at_line_start()) {
            if (text[0] == '+' || text[0] == '-') {
                t += '\\';
            } else if (digit(text[0])) {
                std::size_t n = 0;
                while (n < text.size() && digit(text[n])) ++n;
                // "1. x" becomes "1\. x", the digits written here and the rest escaped below;
                // "2024 was" has no point after its digits and stays as it is.
                if (n < text.size() && text[n] == '.') {
                    t += text.substr(0, n);
                    t += "\\";
                    text.remove_prefix(n);
                }
            }
        }
        t += escape_typst_text(text);
    }

    void enter(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_PARAGRAPH:
                if (in_table_ || tight_list_paragraph(node)) return;
                // The indent is two spaces for each open list, the width of a marker: 2 in an
                // outer list, 4 in one inside it.
                if (in_list_item(node)) {
                    // Loose lists: the first paragraph follows the marker; a
                    // later one is a new paragraph indented into the item.
                    if (cmark_node_previous(node) != nullptr) out_ += "\n\n" + std::string(2 * lists_.size(), ' ');
                    return;
                }
                out_ += '\n';
                return;
            case CMARK_NODE_HEADING:
                out_ += '\n';
                out_.append(static_cast<std::size_t>(std::clamp(cmark_node_get_heading_level(node), 1, 6)), '=');
                out_ += ' ';
                return;
            // The bracket opened here is closed on exit; text cannot close it early, since
            // escape_typst_text() escapes "]".
            case CMARK_NODE_BLOCK_QUOTE:
                out_ += '\n';
                out_ += kQuoteOpen;
                return;
            case CMARK_NODE_CODE_BLOCK: {
                const std::string_view code = markdown_literal(node);
                const std::string fence = fence_for(code);
                out_ += '\n';
                out_ += fence;
                int length = 0;
                int offset = 0;
                char fence_char = 0;
                if (cmark_node_get_fenced(node, &length, &offset, &fence_char)) {
                    const char* info = cmark_node_get_fence_info(node);
                    out_ += first_word(info ? info : "");
                }
                out_ += '\n';
                out_ += code;
                // The closing fence needs a line of its own, so a missing last line feed is added.
                if (!code.empty() && !code.ends_with('\n')) out_ += '\n';
                out_ += fence;
                out_ += '\n';
                return;
            }
            case CMARK_NODE_LIST:
                lists_.push_back(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? '+' : '-');
                out_ += '\n';
                return;
            case CMARK_NODE_ITEM:
                if (lists_.empty()) return;
                // Typst nests items by their indent: none for the outermost list, two spaces more
                // for each deeper one.
                out_.append(2 * (lists_.size() - 1), ' ');
                out_ += lists_.back();
                out_ += ' ';
                return;
            case CMARK_NODE_EMPH:
                target() += '_';
                return;
            case CMARK_NODE_STRONG:
                target() += '*';
                return;
            case CMARK_NODE_LINK: {
                std::string& t = target();
                t += "#link(\"";
                const char* url = cmark_node_get_url(node);
                for (const char* p = url ? url : ""; *p != '\0'; ++p) {
                    // The address stands inside a Typst string, where a quote would end it and a
                    // backslash would start an escape.
                    if (*p == '"' || *p == '\\') t += '\\';
                    t += *p;
                }
                t += "\")[";
                return;
            }
            case CMARK_NODE_TEXT:
                text(markdown_literal(node));
                return;
            case CMARK_NODE_CODE: {
                if (in_table_) {
                    text(markdown_literal(node));
                    return;
                }
                std::string code(markdown_literal(node));
                // The span is marked by single backticks, so one inside the code would end it
                // early; an apostrophe takes its place.
                std::replace(code.begin(), code.end(), '`', '\'');
                out_ += '`' + code + '`';
                return;
            }
            case CMARK_NODE_SOFTBREAK:
                // A space instead of a line feed keeps the next source line from starting an
                // output line, where "+" or "1." would need escaping.
                target() += ' ';
                return;
            case CMARK_NODE_LINEBREAK:
                // A backslash before white space forces a line break in Typst; what follows is at
                // a line start again for text().
                target() += " \\\n";
                return;
            case CMARK_NODE_THEMATIC_BREAK:
                out_ += "\n#line(length: 100%)\n";
                return;
            // An image has no case here, but its child text is still written; raw HTML is left
            // out.
            default:
                break;
        }
        if (markdown_node_is(node, "table")) {
            cells_.clear();
            columns_ = cmark_gfm_extensions_get_table_columns(node);
            in_table_ = true;
        } else if (markdown_node_is(node, "table_cell")) {
            cells_.emplace_back();
            in_cell_ = true;
        } else if (markdown_node_is(node, "strikethrough")) {
            target() += "#strike[";
        }
    }

    void exit(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_PARAGRAPH:
                if (in_table_ || tight_list_paragraph(node) || in_list_item(node)) return;
                out_ += '\n';
                return;
            case CMARK_NODE_HEADING:
                out_ += '\n';
                return;
            case CMARK_NODE_BLOCK_QUOTE:
                out_ += "]\n";
                return;
            case CMARK_NODE_LIST:
                if (!lists_.empty()) lists_.pop_back();
                if (lists_.empty()) out_ += '\n';
                return;
            case CMARK_NODE_ITEM:
                out_ += '\n';
                return;
            case CMARK_NODE_EMPH:
                target() += '_';
                return;
            case CMARK_NODE_STRONG:
                target() += '*';
                return;
            case CMARK_NODE_LINK:
                target() += ']';
                return;
            default:
                break;
        }
        if (markdown_node_is(node, "table_cell")) {
            in_cell_ = false;
        } else if (markdown_node_is(node, "strikethrough")) {
            target() += ']';
        } else if (markdown_node_is(node, "table")) {
            out_ += "\n#table(\n  columns: " + std::to_string(columns_) + ",\n";
            // The cells lie in one flat list, header first, and Typst breaks it into rows by the
            // column count: six cells in two columns make three rows.
            for (const std::string& cell : cells_) out_ += "  [" + cell + "],\n";
            out_ += ")\n";
            cells_.clear();
            in_table_ = false;
        }
    }

    std::string out_;
    std::vector<char> lists_;
    bool in_table_ = false;
    // Finished cells stay in cells_ until the table ends, so this flag tells whether the last one
    // is still open.
    bool in_cell_ = false;
    int columns_ = 0;
    std::vector<std::string> cells_;
};

}  // namespace

std::string escape_typst_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        // strchr() also finds the NUL that ends its list, hence the second test. The bytes of
        // longer UTF-8 characters are all above 0x7F and match nothing here.
        if (std::strchr("#$*<>@[\\]_`~/=", c) != nullptr && c != '\0') out += '\\';
        out += c;
    }
    return out;
}

std::string markdown_typst_text(std::string_view markdown) {
    const MarkdownTree tree(markdown);
    if (tree.root() == nullptr) return std::string(kTypstPreamble);
    // The writer reads views into the tree's nodes, so the tree must outlive the run.
    return TypstWriter().run(tree.root());
}

}  // namespace orvo::render
