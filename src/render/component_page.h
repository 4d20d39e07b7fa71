#pragma once
// A single-file React component (JSX or TSX) to one standalone HTML page:
// the page loads React from a public ES-module CDN, styles the markup with
// Tailwind CSS's in-browser script, imports the transpiled component from
// itself and renders its default export; failures show in the page as red
// text. Pages are meant to be shown only in a sandboxed frame of their own
// origin, never same-origin with the program's API.
#include <string>
#include <string_view>

#include "render/node_renderer.h"
#include "render/render_error.h"

namespace orvo::render {

struct PageAddresses {
    std::string esm_cdn_base;         // scheme and host, no trailing slash
    std::string tailwind_script_url;
};

// The build's addresses (https://esm.sh and https://cdn.tailwindcss.com
// unless the build was configured with others).
PageAddresses default_page_addresses();

// The page around an already transpiled module (its imports rewritten).
// Fails only when the module is not UTF-8 ("encode component: …").
RenderResult component_page(std::string_view module_code, std::string_view title, const PageAddresses& addresses);

RenderResult jsx_to_html(NodeRenderer& renderer, std::string_view source, std::string_view title, bool tsx,
                         const PageAddresses& addresses);

}  // namespace orvo::render
