#include "render/markdown_parser.h"

#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace orvo::render {

namespace {

// Registering the extensions touches the library's global list: once.
void ensure_extensions() {
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

}  // namespace

int markdown_options() { return CMARK_OPT_DEFAULT; }

MarkdownTree::MarkdownTree(std::string_view markdown) {
    ensure_extensions();
    parser_ = cmark_parser_new(markdown_options());
    if (parser_ == nullptr) return;
    for (const char* name : {"table", "strikethrough"}) {
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser_, ext);
        }
    }
    cmark_parser_feed(parser_, markdown.data(), markdown.size());
    root_ = cmark_parser_finish(parser_);
}

MarkdownTree::~MarkdownTree() {
    if (root_ != nullptr) cmark_node_free(root_);
    if (parser_ != nullptr) cmark_parser_free(parser_);
}

}  // namespace orvo::render
