/*
 * Parses Markdown with cmark-gfm and gives the writers one way to read the tree. Making a tree
 * registers the extensions first, since the lookup by name finds only registered ones, and
 * attaches them to the parser before the text is fed. The walk turns the library's iterator into
 * two callbacks, and the small helpers after it answer questions about the node such a callback
 * receives.
 */
#include "render/markdown_parser.h"

#include <cstring>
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
        // A name that is not found is passed over, and its syntax then stays plain text.
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser_, ext);
        }
    }
    cmark_parser_feed(parser_, markdown.data(), markdown.size());
    // Finishing hands the tree over to the caller and leaves the parser alive, so the destructor
    // has to free both.
    root_ = cmark_parser_finish(parser_);
}

MarkdownTree::~MarkdownTree() {
    if (root_ != nullptr) cmark_node_free(root_);
    if (parser_ != nullptr) cmark_parser_free(parser_);
}

void walk_markdown(cmark_node* root, const std::function<void(cmark_node*)>& enter,
                   const std::function<void(cmark_node*)>& exit) {
    cmark_iter* iter = cmark_iter_new(root);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter);
        if (ev == CMARK_EVENT_ENTER) enter(node);
        else if (ev == CMARK_EVENT_EXIT) exit(node);
    }
    cmark_iter_free(iter);
}

bool markdown_node_is(cmark_node* node, const char* name) {
    const char* type = cmark_node_get_type_string(node);
    return type != nullptr && std::strcmp(type, name) == 0;
}

bool tight_list_paragraph(cmark_node* node) {
    if (cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH) return false;
    cmark_node* item = cmark_node_parent(node);
    if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    return list != nullptr && cmark_node_get_list_tight(list) != 0;
}

// The view points into the node, so it is good only while the tree lives.
std::string_view markdown_literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? text : "";
}

}  // namespace orvo::render
