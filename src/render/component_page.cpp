/*
 * Turns a React component's source into a self-contained HTML page held in one string. jsx_to_html
 * runs the chain: the renderer transpiles the source, the import sources are rewritten to
 * addresses, and component_page embeds the result; the first step that fails ends the chain with
 * its own error. The component travels inside the page as a string, which the page's script turns
 * into a blob address and imports as a module when the browser loads it.
 */
#include "render/component_page.h"

#include <nlohmann/json.hpp>

#include "render/component_imports.h"

#ifndef ORVO_ESM_CDN_BASE
// Must not end in a slash: the template continues it with "/react@".
#define ORVO_ESM_CDN_BASE "https://esm.sh"
#endif
#ifndef ORVO_TAILWIND_SCRIPT_URL
#define ORVO_TAILWIND_SCRIPT_URL "https://cdn.tailwindcss.com"
#endif

namespace orvo::render {

namespace {

// 36 lines; TAILWIND_URL and ESM_BASE are the addresses, the three
// placeholders are filled per page.
constexpr std::string_view kPageTemplate = R"page(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>__TITLE__</title>
<script src="TAILWIND_URL"></script>
<style>html,body{min-height:100%;margin:0}body{background:#fafafa;font-family:system-ui,-apple-system,sans-serif}#root{min-height:100vh}</style>
</head>
<body>
<div id="root"></div>
<script type="module">
const __show = (m) => {
  const r = document.getElementById("root");
  r.innerHTML = "";
  const p = document.createElement("pre");
  p.style.cssText = "color:#b91c1c;padding:16px;white-space:pre-wrap;font:12px ui-monospace,monospace";
  p.textContent = m;
  r.appendChild(p);
};
window.addEventListener("error", (e) => __show("Error: " + e.message));
window.addEventListener("unhandledrejection", (e) => __show("Error: " + (e.reason && e.reason.message ? e.reason.message : e.reason)));
try {
  const __src = __CODE_JSON__;
  const __mod = await import(URL.createObjectURL(new Blob([__src], { type: "text/javascript" })));
  const __App = __mod.default;
  if (!__App) throw new Error("The component must `export default` a React component.");
  const { createElement } = await import("ESM_BASE/react@__REACT__");
  const { createRoot } = await import("ESM_BASE/react-dom@__REACT__/client?deps=react@__REACT__");
  createRoot(document.getElementById("root")).render(createElement(__App));
} catch (e) {
  __show("Error: " + (e && e.message ? e.message : e));
}
</script>
</body>
</html>
)page";

// Continues the search after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, since an empty one matches at every position and the loop would
// not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

PageAddresses default_page_addresses() { return PageAddresses{ORVO_ESM_CDN_BASE, ORVO_TAILWIND_SCRIPT_URL}; }

RenderResult component_page(std::string_view module_code, std::string_view title, const PageAddresses& addresses) {
    std::string code_json;
    try {
        // A JSON string is also a JavaScript string literal, so quotes, backslashes and line
        // breaks in the module cannot end it. dump() throws on bytes that are not UTF-8.
        code_json = nlohmann::json(std::string(module_code)).dump();
    } catch (const nlohmann::json::exception& e) {
        return render_failure(std::string("encode component: ") + e.what());
    }
    // No "<" at all inside the script element: neither "</script>" nor
    // "<!--" can end or change it. The string's value is the same.
    replace_all(code_json, "<", "\\u003c");

    // Without this a title holding "</title>" would close the element early.
    std::string escaped_title(title);
    replace_all(escaped_title, "<", "&lt;");
    replace_all(escaped_title, ">", "&gt;");

    std::string page(kPageTemplate);
    replace_all(page, "TAILWIND_URL", addresses.tailwind_script_url);
    replace_all(page, "ESM_BASE", addresses.esm_cdn_base);
    replace_all(page, "__TITLE__", escaped_title);
    replace_all(page, "__REACT__", kReactVersion);
    // Last on purpose: no later replacement scans the component's code, so a word in it such as
    // ESM_BASE stays as written.
    replace_all(page, "__CODE_JSON__", code_json);
    return page;
}

RenderResult jsx_to_html(NodeRenderer& renderer, std::string_view source, std::string_view title, bool tsx,
                         const PageAddresses& addresses) {
    auto module = renderer.transpile_component(source, tsx);
    if (!module) return std::unexpected(module.error());
    // The same base serves the component's imports and the page's own, so both get React from one
    // place.
    auto code = rewrite_component_imports(*module, addresses.esm_cdn_base);
    if (!code) return std::unexpected(code.error());
    return component_page(*code, title, addresses);
}

}  // namespace orvo::render
