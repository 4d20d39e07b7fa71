// Component pages opened in headless Chromium against a local ES-module
// mirror of the CDN: the component renders, a throwing one shows its error,
// and an interface-only default export shows the page's own text.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "command_output.h"
#include "render/component_page.h"
#include "support/esm_mirror.h"
#include "support/temp_dir.h"

namespace orvo::render {
namespace {

// The page's DOM once its scripts have run (Chromium's virtual time lets
// the module imports finish first).
std::string rendered_dom(const std::string& html) {
    test::TempDir dir;
    const auto page = dir.write("page.html", html);
    std::string command = "/usr/bin/chromium --headless=new --disable-gpu --no-first-run --user-data-dir='" +
                          (dir / "profile").string() + "' --virtual-time-budget=20000 --dump-dom 'file://" +
                          page.string() + "' 2>/dev/null";
    if (::geteuid() == 0) command.insert(std::string("/usr/bin/chromium").size(), " --no-sandbox");
    return test::command_output(command).text;
}

TEST(ComponentBrowser, RendersThrowsAndMissingExport) {
    test::EsmMirror mirror;
    ASSERT_TRUE(mirror.ready()) << mirror.why();
    NodeRenderer renderer(NodeRendererOptions{.renderer_dir = ORVO_RENDER_NODE_DIR});
    const PageAddresses addresses{mirror.base(), mirror.tailwind_url()};
    struct Case {
        const char* source;
        bool tsx;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"export default function App(){return <div className=\"p-4\">hi</div>}", false,
         {"<div id=\"root\"><div class=\"p-4\">hi</div></div>"}},
        {"import { useState } from \"react\";\nexport default function App(){ const [n] = useState(2); "
         "return <><b>{n}</b><i>x</i></>}",
         false,
         {"<div id=\"root\"><b>2</b><i>x</i></div>"}},
        {"export default function App(){ throw new Error(\"boom here\"); }", false, {"Error: ", "boom here"}},
        {"export default interface Props { a: string }", true,
         {"Error: The component must `export default` a React component."}},
    };
    for (const auto& c : cases) {
        auto html = jsx_to_html(renderer, c.source, "App", c.tsx, addresses);
        ASSERT_TRUE(html) << html.error().message;
        const std::string dom = rendered_dom(*html);
        for (const auto& piece : c.shown) EXPECT_NE(dom.find(piece), std::string::npos) << piece << " in:\n" << dom;
    }
    // The component and the page asked for one React.
    for (const auto& r : mirror.server().requests()) {
        EXPECT_TRUE(r.target.starts_with("/react@18.3.1") || r.target.starts_with("/react-dom@18.3.1/client") ||
                    r.target == "/tailwind.js")
            << r.target;
    }
}

}  // namespace
}  // namespace orvo::render
