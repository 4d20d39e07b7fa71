/*
 * Turns a Markdown tree into WordprocessingML, the XML of a Word document's body, and has it
 * packed. One walk drives a builder: opening a node sets flags such as bold or heading, text
 * becomes runs with the flags of that moment, and the end of a block writes the collected runs as
 * one paragraph. Table text is gathered cell by cell instead and written when the table ends.
 * Hyperlink targets and the number of ordered lists are collected on the way, because the packing
 * step takes them beside the XML.
 */
#include "render/markdown_to_docx.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include <cmark-gfm.h>
#include <fmt/format.h>

#include "core/text.h"
#include "render/docx_package.h"
#include "render/markdown_parser.h"
#include "render/xml_text.h"

namespace orvo::render {

namespace {

// Word counts run sizes in half points, so 22 is 11 pt.
constexpr int kBodySize = 22;
constexpr std::string_view kRuleColour = "D7DDE3";
constexpr std::string_view kHeadingSpacing = "<w:spacing w:before=\"280\" w:after=\"120\"/>";
// With the auto rule the line value counts 240ths of a line, so 276 is 1.15 lines; the space after
// is in twentieths of a point, so 140 is 7 pt.
constexpr std::string_view kBodySpacing = "<w:spacing w:after=\"140\" w:line=\"276\" w:lineRule=\"auto\"/>";

// Filled by position in style() and table_xml(), so the order of the fields matters.
struct RunStyle {
    std::string_view colour;
    bool bold = false;
    bool italic = false;
    bool code = false;
    bool link = false;  // the Hyperlink style's colour and underline
};

// One run; line feeds in the text become line breaks inside it.
std::string styled_run(std::string_view text, const RunStyle& style, int size) {
    std::string out = "<w:r><w:rPr>";
    if (style.link) out += "<w:rStyle w:val=\"Hyperlink\"/>";
    if (style.code) out += "<w:rFonts w:ascii=\"Courier New\"/>";
    if (style.bold) out += "<w:b/><w:bCs/>";
    if (style.italic) out += "<w:i/><w:iCs/>";
    // A direct colour would override the one from the Hyperlink style, so a link leaves it out.
    if (!style.colour.empty() && !style.link) out += fmt::format("<w:color w:val=\"{}\"/>", style.colour);
    out += fmt::format("<w:sz w:val=\"{}\"/><w:szCs w:val=\"{}\"/></w:rPr>", size, size);
    // "a\nb" gives the text a, a break and the text b. Empty text still makes one pass and gives
    // one empty text element.
    while (true) {
        const std::size_t nl = text.find('\n');
        out += "<w:t xml:space=\"preserve\">";
        append_xml_text(out, text.substr(0, nl));
        out += "</w:t>";
        if (nl == std::string_view::npos) break;
        out += "<w:br/>";
        text.remove_prefix(nl + 1);
    }
    return out + "</w:r>";
}

// A piece of a table cell's text with the emphasis it was written in.
struct CellPiece {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool code = false;
};
using Cell = std::vector<CellPiece>;
using Row = std::vector<Cell>;

std::string table_xml(const std::vector<Row>& rows) {
    // Starts at 1 so that the division below has no zero divisor, even without rows.
    std::size_t columns = 1;
    for (const Row& row : rows) columns = std::max(columns, row.size());
    std::string out =
        "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
        out += fmt::format("<w:{} w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"{}\"/>", side, kRuleColour);
    }
    out += "</w:tblBorders></w:tblPr><w:tblGrid>";
    // The text width of the page (A4 less the side margins), shared out.
    const std::size_t column_width = 8504 / columns;
    // The division is whole: three columns get 2834 each, and 2 of the 8504 units are left over.
    for (std::size_t c = 0; c < columns; ++c) out += fmt::format("<w:gridCol w:w=\"{}\"/>", column_width);
    out += "</w:tblGrid>";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += "<w:tr>";
        for (const Cell& cell : rows[r]) {
            out += "<w:tc><w:tcPr>";
            out += fmt::format("<w:tcW w:w=\"{}\" w:type=\"dxa\"/>", column_width);
            // Row 0 is the header; of the others, rows 2, 4 and so on are shaded.
            if (r == 0) out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"0077A8\"/>";
            else if (r % 2 == 0) out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"EFF5F9\"/>";
            out += "</w:tcPr><w:p><w:pPr><w:spacing w:before=\"60\" w:after=\"60\"/></w:pPr>";
            std::vector<CellPiece> pieces = cell;
            if (pieces.empty()) pieces.emplace_back();
            for (CellPiece& piece : pieces) {
                std::erase(piece.text, '\n');
                RunStyle style{r == 0 ? std::string_view("FFFFFF") : std::string_view(), piece.bold || r == 0,
                               piece.italic, piece.code};
                out += styled_run(piece.text, style, kBodySize);
            }
            out += "</w:p></w:tc>";
        }
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

// A link the document may open: a web page or a mail address. Others keep
// their text only.
bool linkable(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    scheme = core::ascii_lowercase(scheme);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Holds the runs of the open paragraph in paragraph_ and the finished XML in body_; finish() is
// the usual step from the one to the other.
class DocxBuilder {
public:
    void walk(cmark_node* root) {
        walk_markdown(root, [this](cmark_node* node) { enter(node); }, [this](cmark_node* node) { exit(node); });
        if (paragraph_.content) {
            body_.xml += "<w:p>";
            if (!paragraph_.treatment.empty()) body_.xml += "<w:pPr>" + paragraph_.treatment + "</w:pPr>";
            body_.xml += paragraph_.runs + "</w:p>";
        }
    }

    DocxBody take() { return std::move(body_); }

private:
    struct Paragraph {
        std::string treatment;  // the numbering reference of a list item
        std::string runs;
        // Set by text() alone: the runs may hold just a space or an empty hyperlink, and finish()
        // then writes no paragraph.
        bool content = false;
    };
    struct List {
        bool ordered = false;
        int numbering = kBulletNumbering;
    };

    // Closes the open paragraph. It reads heading_ and level_ now, not when the text came, so
    // callers must call it before they change them. The reset also drops the list numbering, so an
    // item's second paragraph has none.
    void finish() {
        if (paragraph_.content) {
            body_.xml += "<w:p><w:pPr>";
            if (heading_) body_.xml += fmt::format("<w:pStyle w:val=\"Heading{}\"/>", level_);
            body_.xml += paragraph_.treatment;
            body_.xml += heading_ ? kHeadingSpacing : kBodySpacing;
            body_.xml += "</w:pPr>" + paragraph_.runs + "</w:p>";
        }
        paragraph_ = Paragraph{};
    }

    RunStyle style() const { return RunStyle{colour_, bold_, italic_, code_, in_link_}; }
    // The level is clamped to 1 to 6 on entry, so the index stays between 0 and 5.
    int size() const { return heading_ ? kDocxHeadingSizes[static_cast<std::size_t>(level_ - 1)] : kBodySize; }

    // Table text is kept as a piece with its emphasis, because the cell's width depends on the
    // column count, known only at the table's end.
    void text(std::string_view text, bool inline_code) {
        if (in_table_) {
            if (!row_.empty()) row_.back().push_back(CellPiece{std::string(text), bold_, italic_, code_ || inline_code});
            return;
        }
        RunStyle s = style();
        s.code = s.code || inline_code;
        paragraph_.runs += styled_run(text, s, size());
        paragraph_.content = true;
    }

    void enter(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_PARAGRAPH:
                // The first paragraph of a list item keeps the item's numbering.
                if (!in_table_ && !tight_list_paragraph(node) && paragraph_.content) finish();
                return;
            case CMARK_NODE_HEADING:
                finish();
                heading_ = true;
                level_ = std::clamp(cmark_node_get_heading_level(node), 1, 6);
                bold_ = true;
                colour_ = kDocxHeadingColour;
                return;
            case CMARK_NODE_BLOCK_QUOTE:
                finish();
                italic_ = true;
                return;
            case CMARK_NODE_CODE_BLOCK: {
                finish();
                code_ = true;
                std::string_view literal = markdown_literal(node);
                // The literal's last line feed would add an empty line at the end; "a\nb\n"
                // becomes one paragraph with a single break.
                if (literal.ends_with('\n')) literal.remove_suffix(1);
                text(literal, false);
                finish();
                code_ = false;
                return;
            }
            case CMARK_NODE_LIST: {
                List list;
                list.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
                // The count is raised after use: the first ordered list takes the first number,
                // the third takes that plus 2.
                if (list.ordered) list.numbering = kFirstOrderedListNumbering + body_.ordered_lists++;
                lists_.push_back(list);
                return;
            }
            case CMARK_NODE_ITEM: {
                // Writes the outer item's text before the first item of a nested list starts,
                // since a tight item's paragraph does not close itself on exit.
                finish();
                if (lists_.empty()) return;
                // Levels count from 0 and stop at 8, the last one Word has: a list ten deep is set
                // like one nine deep.
                const auto level = std::min<std::size_t>(lists_.size() - 1, 8);
                paragraph_.treatment = fmt::format("<w:numPr><w:ilvl w:val=\"{}\"/><w:numId w:val=\"{}\"/></w:numPr>",
                                                   level, lists_.back().numbering);
                return;
            }
            case CMARK_NODE_EMPH:
                italic_ = true;
                return;
            case CMARK_NODE_STRONG:
                bold_ = true;
                return;
            case CMARK_NODE_TEXT:
                text(markdown_literal(node), false);
                return;
            case CMARK_NODE_CODE:
                text(markdown_literal(node), true);
                return;
            case CMARK_NODE_SOFTBREAK:
                // The space does not set content, so a break alone makes no paragraph.
                if (!in_table_) paragraph_.runs += styled_run(" ", style(), kBodySize);
                return;
            // Outside links and tables, the text after the break gets a paragraph of its own. The
            // heading flags stay, so both parts of a heading are headings, while in a list item
            // only the first carries the number.
            case CMARK_NODE_LINEBREAK:
                // A link is one element: a break inside it stays in its paragraph.
                if (in_link_) paragraph_.runs += "<w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:br/></w:r>";
                else if (!in_table_) finish();
                return;
            case CMARK_NODE_LINK: {
                const char* url = cmark_node_get_url(node);
                if (in_table_ || in_link_ || url == nullptr || !linkable(url)) return;
                // The id is taken from the count before the target is added, so it matches the
                // target's index in links: 0 for the first.
                paragraph_.runs +=
                    fmt::format("<w:hyperlink r:id=\"{}\" w:history=\"1\">", docx_link_id(body_.links.size()));
                body_.links.emplace_back(url);
                in_link_ = true;
                link_node_ = node;
                return;
            }
            case CMARK_NODE_THEMATIC_BREAK:
                finish();
                body_.xml += "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" +
                             styled_run("\u2014 \u00B7 \u2014", RunStyle{kRuleColour}, kBodySize) + "</w:p>";
                return;
            // Extension node types get their values at run time and cannot be case labels, so they
            // are told by name below. Images and strikethrough match nothing but still pass on
            // their child text; raw HTML is dropped.
            default:
                break;
        }
        if (markdown_node_is(node, "table")) {
            finish();
            rows_.clear();
            in_table_ = true;
        } else if (markdown_node_is(node, "table_header") || markdown_node_is(node, "table_row")) {
            row_.clear();
        } else if (markdown_node_is(node, "table_cell")) {
            row_.emplace_back();
        }
    }

    void exit(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_PARAGRAPH:
                if (!in_table_ && !tight_list_paragraph(node)) finish();
                return;
            case CMARK_NODE_HEADING:
                // This runs while heading_ is still set, which is what gives the paragraph its
                // heading style and spacing.
                finish();
                heading_ = false;
                bold_ = false;
                colour_ = {};
                return;
            case CMARK_NODE_BLOCK_QUOTE:
                finish();
                italic_ = false;
                return;
            case CMARK_NODE_LIST:
                if (!lists_.empty()) lists_.pop_back();
                return;
            case CMARK_NODE_ITEM:
                finish();
                return;
            case CMARK_NODE_EMPH:
                italic_ = false;
                return;
            case CMARK_NODE_STRONG:
                bold_ = false;
                return;
            case CMARK_NODE_LINK:
                // Only the link that opened an element may close one; a link that enter() turned
                // down ends here.
                if (node != link_node_) return;
                paragraph_.runs += "</w:hyperlink>";
                in_link_ = false;
                link_node_ = nullptr;
                return;
            default:
                break;
        }
        if (markdown_node_is(node, "table_header") || markdown_node_is(node, "table_row")) {
            // The header row ends here as well and so becomes rows_[0], which table_xml() colours
            // as the header.
            if (!row_.empty()) rows_.push_back(std::move(row_));
            row_.clear();
        } else if (markdown_node_is(node, "table")) {
            if (!rows_.empty()) {
                body_.xml += table_xml(rows_);
                // Two tables with nothing between them would run together in Word; this paragraph
                // with an empty 1 pt run keeps them apart.
                body_.xml += "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>" + styled_run("", RunStyle{}, 2) + "</w:p>";
            }
            rows_.clear();
            in_table_ = false;
        }
    }

    DocxBody body_;
    Paragraph paragraph_;
    bool heading_ = false;
    int level_ = 1;
    std::string_view colour_;
    bool bold_ = false;
    bool italic_ = false;
    bool code_ = false;
    bool in_table_ = false;
    bool in_link_ = false;
    cmark_node* link_node_ = nullptr;
    std::vector<List> lists_;
    Row row_;
    std::vector<Row> rows_;
};

}  // namespace

DocxBody markdown_docx_body(std::string_view markdown) {
    const MarkdownTree tree(markdown);
    DocxBuilder builder;
    // Without a tree the body stays empty, with no lists and no links.
    if (tree.root() != nullptr) builder.walk(tree.root());
    return builder.take();
}

RenderResult markdown_to_docx(std::string_view markdown) {
    const DocxBody body = markdown_docx_body(markdown);
    auto package = pack_docx(body.xml, body.ordered_lists, body.links);
    if (!package) return render_failure("docx pack: " + package.error());
    return std::move(*package);
}

}  // namespace orvo::render
