#pragma once
// The one Markdown dialect of the program (chat messages and documents):
// CommonMark with the table and strikethrough extensions and nothing else,
// raw HTML left out of rendered output.
#include <functional>
#include <string_view>

struct cmark_node;
struct cmark_parser;

namespace orvo::render {

// The parser's options (its defaults: no smart punctuation, no raw HTML).
int markdown_options();

// The parsed tree of one text, with the parser that made it (its extensions
// are needed to render the tree).
class MarkdownTree {
public:
    explicit MarkdownTree(std::string_view markdown);
    ~MarkdownTree();
    MarkdownTree(const MarkdownTree&) = delete;
    MarkdownTree& operator=(const MarkdownTree&) = delete;

    // Null only when the parser could not be made.
    cmark_node* root() const { return root_; }
    cmark_parser* parser() const { return parser_; }

private:
    cmark_parser* parser_ = nullptr;
    cmark_node* root_ = nullptr;
};

// Every node in document order: `enter` at its start (leaves have only
// that), `exit` at its end.
void walk_markdown(cmark_node* root, const std::function<void(cmark_node*)>& enter,
                   const std::function<void(cmark_node*)>& exit);

// The node's type name is `name` (the extensions' nodes: "table",
// "table_header", "table_row", "table_cell", "strikethrough").
bool markdown_node_is(cmark_node* node, const char* name);

// A paragraph directly inside an item of a tight list: the parser keeps it,
// but its text belongs to the item itself.
bool tight_list_paragraph(cmark_node* node);

// The node's literal text ("" for none).
std::string_view markdown_literal(cmark_node* node);

}  // namespace orvo::render
