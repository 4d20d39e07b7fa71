#pragma once
// The one Markdown dialect of the program (chat messages and documents):
// CommonMark with the table and strikethrough extensions and nothing else,
// raw HTML left out of rendered output.
#include <memory>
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

}  // namespace orvo::render
